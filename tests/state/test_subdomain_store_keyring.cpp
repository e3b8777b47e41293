// The subdomain store with the real Secret Service vault: what reaches the file, what reaches the
// keyring, and what is left of either after saves and a clear.
#include <QtTest>
#include <filesystem>
#include <string>

#include "state/secret_tool.h"
#include "state/state_files.h"
#include "state/subdomain_store.h"
#include "state/token_vault.h"

using namespace orvanta;
using orvanta::testing::keyring_ids;
using orvanta::testing::keyring_secret;
namespace fs = std::filesystem;

namespace {

// The ids of the sealed tokens of a written file, in file order.
QStringList ids_in_file(const QByteArray& bytes) {
    QStringList ids;
    const auto document = nlohmann::ordered_json::parse(bytes.toStdString());
    for (const auto& entry : document.at("subdomains")) {
        // at() throws for an entry without a token, so such an entry stops the test instead of
        // being passed over.
        const auto& token = entry.at("token");
        // A token left plain or sealed by another vault adds no id, so the size checks in the
        // tests notice it.
        if (token.is_object() && token.value("vault", "") == "secret-service") {
            ids << QString::fromStdString(token.value("id", ""));
        }
    }
    return ids;
}

// Works on its own copy, so the caller's list keeps the file order that ids[0] and ids[1] rely on.
// Ids listed from the keyring are compared in sorted order.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Ids are random: the rest of the file is compared byte for byte.
QByteArray without_ids(QByteArray bytes) {
    // Matches the spacing that the writer uses, one blank after the colon, and stops at the next
    // quote: "id": "4f" becomes "id": "ID", as in the expected file. An id written with other
    // spacing would stay and make the comparison fail.
    static const QRegularExpression id(QStringLiteral("\"id\": \"[^\"]*\""));
    return QString::fromUtf8(bytes).replace(id, QStringLiteral("\"id\": \"ID\"")).toUtf8();
}

// Each call builds new entries that hold plain tokens and know nothing of earlier saves. The two
// token texts are distinctive enough to be searched for in a written file.
SubdomainList two_created() {
    return {SubdomainEntry::create("Señal", "senal.orvanta.example", "tok-senal-1"),
            SubdomainEntry::create("nas", "nas.orvanta.example", "tok-nas-2")};
}

}  // namespace

// The keyring outlives a single test and init does not empty it. Tests stay apart because the
// scope of their items is the path of a new temporary directory.
class TestSubdomainStoreKeyring : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    ConfigLocation _where;
    std::unique_ptr<TokenVault> _vault;

    // The path exactly as spelled, without resolving links; the test on other spellings uses
    // vault_scope for that.
    std::string _scope() const { return _where.path.string(); }
    QByteArray _written() const { return testing::read_bytes(_where.path); }

  private slots:
    void init() {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        _where = testing::location_below(_home->path());
        // Comes after _where is set, since the scope is taken from that path when the vault is
        // made.
        _vault = make_platform_vault(_scope());
    }

    void save_keeps_tokens_in_the_keyring_only() {
        save_config(two_created(), _where, *_vault);

        const QByteArray written = _written();
        QCOMPARE(without_ids(written), testing::fixture("keyring_two.json"));
        QVERIFY(!written.contains("tok-senal-1") && !written.contains("tok-nas-2"));
        const QStringList ids = ids_in_file(written);
        QCOMPARE(ids.size(), 2);
        // Looks the secret up by the id found in the file, which ties each entry to its own token
        // and not merely to some item in the keyring.
        QCOMPARE(keyring_secret(_scope(), ids[0].toStdString()),
                 std::optional<std::string>("tok-senal-1"));
        QCOMPARE(keyring_secret(_scope(), ids[1].toStdString()),
                 std::optional<std::string>("tok-nas-2"));
        // The scope holds these two items and no others, so sealing left no spare ones behind.
        QCOMPARE(keyring_ids(_scope()), sorted(ids));
    }

    void load_recovers_the_tokens() {
        save_config(two_created(), _where, *_vault);
        const SubdomainList list = load_config(_where, *_vault);
        QCOMPARE(list.size(), std::size_t{2});
        QCOMPARE(list[0].token(), std::string("tok-senal-1"));
        QCOMPARE(list[1].token(), std::string("tok-nas-2"));
        QCOMPARE(list[0].name(), std::string("Señal"));
    }

    void saving_again_adds_no_items() {
        const SubdomainList created = two_created();
        save_config(created, _where, *_vault);
        const QByteArray first = _written();

        save_config(created, _where, *_vault);
        save_config(load_config(_where, *_vault), _where, *_vault);
        // Ids are random, so sealing a token again would change the file. Equal bytes after two
        // more saves therefore show that the existing items were reused.
        QCOMPARE(_written(), first);
        QCOMPARE(keyring_ids(_scope()), sorted(ids_in_file(first)));
    }

    void plain_token_file_gets_protected() {
        testing::write_bytes(_where.path, testing::fixture("plain_tokens.json"));
        const SubdomainList list = load_config(_where, *_vault);
        QCOMPARE(list.at(0).token(), std::string("tok-oficina-123"));

        save_config(list, _where, *_vault);
        const QByteArray written = _written();
        // Until this save the file held both tokens in plain text; loading alone does not rewrite
        // it.
        QVERIFY(!written.contains("tok-oficina-123") && !written.contains("tok-sin-nombre-456"));
        const QStringList ids = ids_in_file(written);
        QCOMPARE(ids.size(), 2);
        QCOMPARE(keyring_secret(_scope(), ids[1].toStdString()),
                 std::optional<std::string>("tok-sin-nombre-456"));
    }

    void missing_item_is_written_back_unchanged() {
        save_config(two_created(), _where, *_vault);
        const QStringList ids = ids_in_file(_written());
        // Deletes the first item behind the vault's back. The exit code is checked because the
        // rest of the test means nothing if the item is still there.
        QCOMPARE(testing::run_secret_tool(
                     {"clear", "scope", QString::fromStdString(_scope()), "id", ids[0]})
                     .exit_code,
                 0);

        SubdomainList list = load_config(_where, *_vault);
        QVERIFY(!list.at(0).token_recovered());
        QCOMPARE(list.at(1).token(), std::string("tok-nas-2"));
        // A real change to the entry, so the old id has to survive a file that is written with
        // different content.
        list[0].set_enabled(false);
        save_config(list, _where, *_vault);

        const QByteArray written = _written();
        // The first id now leads nowhere but is kept all the same, and no new item is made in its
        // place, as the keyring check below confirms.
        QCOMPARE(ids_in_file(written), ids);
        QVERIFY(written.contains("\"enabled\": false"));
        QCOMPARE(keyring_ids(_scope()), QStringList{ids[1]});
    }

    void removed_entry_leaves_no_item() {
        save_config(two_created(), _where, *_vault);
        const QStringList ids = ids_in_file(_written());
        SubdomainList list = load_config(_where, *_vault);
        list.erase(list.begin());
        save_config(list, _where, *_vault);

        // The second item keeps its id, so removing an entry neither reseals nor renames the ones
        // that remain.
        QCOMPARE(keyring_ids(_scope()), QStringList{ids[1]});
        QCOMPARE(keyring_secret(_scope(), ids[0].toStdString()), std::nullopt);
    }

    void clear_deletes_the_file_and_its_items_only() {
        // A second configuration with the same names and tokens. Only the scope tells its items
        // from those of the first, so a clear that matched on anything else would take them too.
        QTemporaryDir other_home;
        const ConfigLocation other = testing::location_below(other_home.path());
        const auto other_vault = make_platform_vault(other.path.string());
        save_config(two_created(), other, *other_vault);
        save_config(two_created(), _where, *_vault);

        clear_config(_where, *_vault);
        QVERIFY(!fs::exists(_where.path));
        QVERIFY(keyring_ids(_scope()).isEmpty());
        QCOMPARE(keyring_ids(other.path.string()).size(), 2);
        // Loading through the other vault shows that its items still open, beyond merely being
        // listed.
        QCOMPARE(load_config(other, *other_vault).at(1).token(), std::string("tok-nas-2"));
    }

    void another_spelling_of_the_path_finds_the_tokens_data() {
        QTest::addColumn<bool>("saved_under_literal_scope");
        // false saves under the scope computed from the real path, which the link must resolve to;
        // true saves under an unrelated path, so loading has to find the items by id alone.
        QTest::newRow("scope of the canonical path") << false;
        QTest::newRow("scope of an older literal path") << true;
    }

    // The same configuration through a link in its path (or a moved home): the scope is the
    // canonical path, and an item saved under another scope is still found by its id.
    void another_spelling_of_the_path_finds_the_tokens() {
        QFETCH(bool, saved_under_literal_scope);
        const fs::path base = _home->path().toStdString();
        fs::create_directories(base / "real");
        // Both spellings now lead to the same directory, so one saved file can be reached through
        // either.
        fs::create_directory_symlink(base / "real", base / "link");
        ConfigLocation real{base / "real" / "orvanta", base / "real" / "orvanta" / "config.json"};
        ConfigLocation link{base / "link" / "orvanta", base / "link" / "orvanta" / "config.json"};
        // The older path does not have to exist; it serves only as the scope text stored with the
        // items.
        const auto saving = make_platform_vault(
            saved_under_literal_scope ? "/an/older/path/config.json" : vault_scope(real));
        save_config(two_created(), real, *saving);

        // A separate vault made from the link's spelling, as a later run started through that path
        // would have.
        const auto loading = make_platform_vault(vault_scope(link));
        QCOMPARE(vault_scope(link), vault_scope(real));
        const SubdomainList list = load_config(link, *loading);
        QCOMPARE(list.size(), std::size_t{2});
        QCOMPARE(list[1].token(), std::string("tok-nas-2"));
        clear_config(link, *loading);
        // In the second row the items lie outside the loading vault's own scope, so clear_config
        // must also delete what the file names by id.
        QVERIFY(keyring_ids("/an/older/path/config.json").isEmpty());
        QVERIFY(keyring_ids(vault_scope(real)).isEmpty());
    }

    // The operations without arguments: the location from the environment (run-test points
    // XDG_CONFIG_HOME at a private directory) and the platform vault scoped by that path.
    void default_location_and_vault() {
        const ConfigLocation& where = config_location();
        // Checked before anything is saved: the calls below take no location, so this confirms
        // that they will work in the private directory.
        QCOMPARE(where.path, fs::path(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()) /
                                 "orvanta" / "config.json");
        save_config(two_created());
        QCOMPARE(keyring_ids(where.path.string()).size(), 2);
        const SubdomainList list = load_config();
        QCOMPARE(list.size(), std::size_t{2});
        QCOMPARE(list[0].token(), std::string("tok-senal-1"));

        // This test uses neither _where nor _vault, and its directory is not the one that init
        // replaces, so this call also removes what the test itself stored.
        clear_config();
        QVERIFY(!fs::exists(where.path));
        QVERIFY(keyring_ids(where.path.string()).isEmpty());
        QVERIFY(load_config().empty());
    }
};

QTEST_GUILESS_MAIN(TestSubdomainStoreKeyring)
#include "test_subdomain_store_keyring.moc"
