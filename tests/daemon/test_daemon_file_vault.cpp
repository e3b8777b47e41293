// The service's Linux vault: token files of mode 0600 in a folder of mode 0700, handles that
// never reach outside that folder, and the store's round trip through it.
#include <sys/stat.h>

#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "state/service_vault.h"
#include "state/subdomain_store.h"

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

// lstat describes a symbolic link itself, so a link cannot pass with the mode of its target. A
// failed call gives 0, which equals neither 0700 nor 0600, so a missing file fails the comparison.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
    // fails the comparison too.
    return info.st_mode & 07777;
}

void write_text(const fs::path& path, const std::string& text) {
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the vault looks at it.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

class TestDaemonFileVault : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir _dir;
    fs::path _state;

  private slots:
    // Qt Test calls this before every test function and every data row. Each one starts with an
    // empty state folder that has no "tokens" in it, so the vault has to create that folder itself
    // unless the test does.
    void init() {
        QVERIFY(_dir.isValid());
        _state = fs::path(_dir.path().toStdString()) / "state";
        fs::remove_all(_state);
        fs::create_directory(_state);
    }

    void sealed_tokens_are_private_files() {
        const auto vault = make_service_vault(_state);
        // The spaces and the line feed at the end check that a token comes back byte for byte,
        // with nothing trimmed.
        const std::string handle = vault->seal("un token con espacios\n", "casa");
        QCOMPARE(vault->kind(), std::string("file"));
        QCOMPARE(vault->handle_key(), std::string("id"));
        QCOMPARE(handle.size(), std::size_t(32));
        QCOMPARE(mode_of(_state / "tokens"), 0700u);
        QCOMPARE(mode_of(_state / "tokens" / handle), 0600u);
        // The same handle is asked for twice: there is one answer per handle, in the order asked,
        // and duplicates are not merged.
        const auto tokens = vault->unseal({handle, handle}, Unlock::never);
        QCOMPARE(tokens.size(), std::size_t(2));
        // value_or turns a missing token into "?", so the test fails with a readable difference
        // instead of reading an empty optional.
        QCOMPARE(tokens[0].value_or("?"), std::string("un token con espacios\n"));
        QCOMPARE(tokens[1].value_or("?"), std::string("un token con espacios\n"));
        // A handle names the token's file, so a repeated one would make the second token overwrite
        // the first.
        QVERIFY(vault->seal("otro", "nas") != handle);
    }

    // A folder somebody widened is narrowed again before a token goes in.
    void a_wide_token_folder_is_narrowed() {
        // The mode is set in a separate step because the one that create_directory gives depends
        // on the process's umask.
        fs::create_directory(_state / "tokens");
        ::chmod((_state / "tokens").c_str(), 0755);
        make_service_vault(_state)->seal("t", "casa");
        QCOMPARE(mode_of(_state / "tokens"), 0700u);
    }

    void a_token_folder_that_is_no_folder_fails_the_seal() {
        write_text(_state / "tokens", "no soy una carpeta");
        QVERIFY_THROWS_EXCEPTION(VaultError, make_service_vault(_state)->seal("t", "casa"));
        // The vault must not clear the way by removing or replacing what stands in the folder's
        // place.
        QVERIFY(fs::is_regular_file(_state / "tokens"));
    }

    void hostile_handles_data() {
        QTest::addColumn<QString>("handle");
        // Seen from the token folder this leads to _state/secret, the file that the test below
        // puts there.
        QTest::newRow("parent") << "../secret";
        // Joining a std::filesystem path with an absolute one discards the left side, so this
        // handle would leave the folder without any "..".
        QTest::newRow("absolute") << "/etc/hostname";
        // Joined to the folder, an empty name stands for the folder itself.
        QTest::newRow("empty") << "";
        // This row and the next two come close to a real handle: right length but wrong case, 31
        // digits, and 32 digits with a slash behind.
        QTest::newRow("upper case") << "0123456789ABCDEF0123456789ABCDEF";
        QTest::newRow("one digit short") << "0123456789abcdef0123456789abcde";
        QTest::newRow("trailing slash") << "0123456789abcdef0123456789abcdef/";
    }

    // A handle comes from config.json: nothing outside the token folder is read or deleted.
    void hostile_handles() {
        QFETCH(QString, handle);
        // The file has to exist: if there were nothing to read or delete outside the folder, the
        // checks below would prove nothing.
        write_text(_state / "secret", "fuera de la carpeta");
        fs::create_directory(_state / "tokens");
        const auto vault = make_service_vault(_state);
        const auto tokens = vault->unseal({handle.toStdString()}, Unlock::never);
        // A refused handle still takes up its place in the answer, so the caller can match tokens
        // to handles by position.
        QCOMPARE(tokens.size(), std::size_t(1));
        QVERIFY(!tokens[0].has_value());
        // "../secret" goes along in every row, so each row also tries to delete the file outside.
        vault->forget({handle.toStdString(), "../secret"});
        QVERIFY(fs::exists(_state / "secret"));
    }

    void missing_and_unreadable_token_files_give_nothing() {
        const auto vault = make_service_vault(_state);
        const std::string handle = vault->seal("t", "casa");
        fs::remove(_state / "tokens" / handle);
        // A folder in the file's place cannot be read as a file even by root, for whom taking away
        // read permission would change nothing.
        fs::create_directory(_state / "tokens" / handle);
        const std::string missing = "0123456789abcdef0123456789abcdef";
        const auto tokens = vault->unseal({handle, missing}, Unlock::ask);
        QVERIFY(!tokens[0].has_value());
        QVERIFY(!tokens[1].has_value());
    }

    void forgetting_touches_only_our_files() {
        const auto vault = make_service_vault(_state);
        const std::string kept = vault->seal("uno", "a");
        const std::string dropped = vault->seal("dos", "b");
        const std::string named = vault->seal("tres", "c");
        write_text(_state / "tokens" / "notas.txt", "de otro");
        vault->forget({named});
        QVERIFY(!fs::exists(_state / "tokens" / named));
        // At this point `kept`, `dropped` and the foreign file are left. The foreign one is not in
        // the list to keep either, so it survives only if the vault leaves names that are not its
        // handles alone.
        vault->forget_all_except({kept});
        QVERIFY(fs::exists(_state / "tokens" / kept));
        QVERIFY(!fs::exists(_state / "tokens" / dropped));
        QVERIFY(fs::exists(_state / "tokens" / "notas.txt"));
    }

    // The store writes the vault's form, never the token, and a removed entry's file goes.
    void the_store_round_trips_through_the_vault() {
        const ConfigLocation where{_state, _state / "config.json"};
        const auto vault = make_service_vault(_state);
        SubdomainList list{SubdomainEntry::create("casa", "casa.orvanta.test", "secreto-1"),
                           SubdomainEntry::create("nas", "nas.orvanta.test", "secreto-2")};
        save_config(list, where, *vault);
        std::ifstream in(where.path);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // Both tokens begin with "secreto", so one search covers them.
        QVERIFY(text.find("secreto") == std::string::npos);
        // The search text includes the space after the colon, so it depends on how the config file
        // is laid out.
        QVERIFY(text.find("\"vault\": \"file\"") != std::string::npos);
        SubdomainList loaded = load_config(where, *vault);
        QCOMPARE(loaded.size(), std::size_t(2));
        QCOMPARE(loaded[1].token(), std::string("secreto-2"));
        loaded.erase(loaded.begin());
        save_config(loaded, where, *vault);
        // One file is left: saving removed the token of the erased entry and did not leave a
        // second copy for the one that stayed.
        QCOMPARE(std::distance(fs::directory_iterator(_state / "tokens"), {}), 1L);
        QCOMPARE(load_config(where, *vault).front().token(), std::string("secreto-2"));
    }
};

QTEST_GUILESS_MAIN(TestDaemonFileVault)
#include "test_daemon_file_vault.moc"
