// The subdomain store on its own: file forms, the writer's exact bytes, how tokens pass through
// a vault (an in-memory one here; the keyring has its own tests), and saves that fail.
#include <QtTest>
#include <filesystem>
#include <string>

#include "state/memory_vault.h"
#include "state/state_files.h"
#include "state/subdomain_store.h"
#include "state/token_vault.h"

using namespace orvanta;
using orvanta::testing::MemoryVault;
namespace fs = std::filesystem;

namespace {

// "name|fqdn|token|on" per entry, with "?" for a token that was not recovered.
QStringList describe(const SubdomainList& list) {
    // One entry becomes one line, so a test can compare a whole list in a single QCOMPARE. For
    // example, name "a", fqdn "a.x", token "ta", paused, gives "a|a.x|ta|off".
    QStringList lines;
    for (const SubdomainEntry& entry : list) {
        // token() is only asked for after token_recovered() says yes, so an entry whose vault gave
        // nothing prints "?" instead of failing here.
        const QString token =
            entry.token_recovered() ? QString::fromStdString(entry.token()) : QStringLiteral("?");
        lines << QString::fromStdString(entry.name()) + '|' + QString::fromStdString(entry.fqdn()) +
                     '|' + token + '|' + (entry.enabled() ? "on" : "off");
    }
    return lines;
}

// The handles that a written file refers to, in file order.
QStringList handles_in_file(const QByteArray& bytes) {
    QStringList handles;
    // Malformed bytes throw here and a missing "subdomains" throws in at(), so a badly written
    // file cannot pass as one without handles.
    const auto document = nlohmann::ordered_json::parse(bytes.toStdString());
    for (const auto& entry : document.at("subdomains")) {
        // The document is const, and operator[] on a const object must not be given a missing key,
        // hence contains() first. Plain string tokens carry no handle and are skipped.
        if (entry.contains("token") && entry["token"].is_object()) {
            // A sealed token without "ref" adds an empty handle, which then shows up as a
            // difference in the caller's comparison.
            handles << QString::fromStdString(entry["token"].value("ref", ""));
        }
    }
    return handles;
}

// secrets is a map ordered by handle, so the result comes out sorted. A list in file order has to
// be sorted before it is compared with this one.
QStringList secret_handles(const MemoryVault& vault) {
    QStringList handles;
    for (const auto& [handle, token] : vault.secrets) {
        handles << QString::fromStdString(handle);
    }
    return handles;
}

// One value for each way in which failed_save_keeps_the_old_file makes a save fail; its switch
// prepares the matching state on disk, in the vault or in the entry.
enum class Breakage { DirIsFile, PathIsDirectory, TemporaryIsBusy, VaultRefuses, BadText };

}  // namespace

// addColumn and QFETCH pass the enum through Qt's type system, which needs this declaration at
// global scope, before the first use.
Q_DECLARE_METATYPE(Breakage)

class TestSubdomainStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    // Set anew by init to a place below the temporary directory, so the tests that use it stay
    // away from the user's own configuration.
    ConfigLocation _where;
    // Shared by the loads and saves of one test. Tests read its maps and call counters directly,
    // and set its switches to make it locked or unwilling to seal.
    MemoryVault _vault;

    // Reads the disk at the moment of the call, so a test that compares two saves must keep the
    // first result in a variable.
    QByteArray _written() const { return testing::read_bytes(_where.path); }

  private slots:
    // Qt Test runs this before every test function and every data row. Replacing _home deletes the
    // previous directory, and the fresh vault resets the counters and the numbering of handles,
    // which lets expected files name "ref-1" whatever ran earlier.
    void init() {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        _where = testing::location_below(_home->path());
        _vault = MemoryVault{};
    }

    // The comparison is on dumped text because member order is part of the exact bytes that a save
    // writes. A created entry also counts as recovered without any vault being asked.
    void entry_create_has_the_four_members_in_order() {
        const SubdomainEntry entry = SubdomainEntry::create("n", "n.orvanta.example", "t");
        QCOMPARE(
            entry.members().dump(),
            std::string(R"({"name":"n","fqdn":"n.orvanta.example","token":"t","enabled":true})"));
        QVERIFY(entry.token_recovered());
        QCOMPARE(entry.token(), std::string("t"));
        QVERIFY(entry.enabled());
    }

    // "enabled" is what the entry reports as loaded; "paused" is its exact text after
    // set_enabled(false), which shows both the value and where it was put.
    void entry_enabled_data() {
        QTest::addColumn<QString>("members");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("paused");
        QTest::newRow("missing counts as enabled, pausing appends it")
            << R"({"fqdn":"a","x":1})" << true << R"({"fqdn":"a","x":1,"enabled":false})";
        QTest::newRow("false") << R"({"enabled":false,"fqdn":"a"})" << false
                               << R"({"enabled":false,"fqdn":"a"})";
        QTest::newRow("true is replaced in place")
            << R"({"enabled":true,"fqdn":"a"})" << true << R"({"enabled":false,"fqdn":"a"})";
        // A value of the wrong type reads as enabled, yet pausing still overwrites it where it
        // stands: "no" becomes false and stays ahead of "fqdn".
        QTest::newRow("not a boolean counts as enabled")
            << R"({"enabled":"no","fqdn":"a"})" << true << R"({"enabled":false,"fqdn":"a"})";
    }
    void entry_enabled() {
        QFETCH(QString, members);
        QFETCH(bool, enabled);
        QFETCH(QString, paused);
        // No token is handed over, since the enabled state must not depend on whether one was
        // recovered.
        SubdomainEntry entry = SubdomainEntry::from_file(
            nlohmann::ordered_json::parse(members.toStdString()), std::nullopt);
        QCOMPARE(entry.enabled(), enabled);
        entry.set_enabled(false);
        QVERIFY(!entry.enabled());
        QCOMPARE(QString::fromStdString(entry.members().dump()), paused);
    }

    // "exists" keeps an absent file apart from an empty one. Expected lines have the form that
    // describe() builds, and content that cannot be used gives an empty list, not an exception.
    void load_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        const QStringList none;
        const QByteArray entry_a = R"({"name":"a","fqdn":"a.x","token":"ta"})";

        QTest::newRow("no file") << false << QByteArray() << none;
        QTest::newRow("empty file") << true << QByteArray("") << none;
        QTest::newRow("empty list") << true << QByteArray(R"({"subdomains": []})") << none;
        // The second entry has neither name nor enabled, so it reads as an empty name and "on":
        // "|b.x|tb|on".
        QTest::newRow("current form, plain tokens")
            << true
            << QByteArray(R"({"subdomains":[{"name":"a","fqdn":"a.x","token":"ta","enabled":)"
                          R"(false},{"fqdn":"b.x","token":"tb"}]})")
            << QStringList{"a|a.x|ta|off", "|b.x|tb|on"};
        // load() puts "ref-a" in the vault with the secret "tok-a", which is where the expected
        // token comes from.
        QTest::newRow("sealed token")
            << true
            << QByteArray(R"({"subdomains":[{"fqdn":"a.x","token":{"vault":"memory","ref":)"
                          R"("ref-a"}}]})")
            << QStringList{"|a.x|tok-a|on"};
        // The entry stays in the list with its fqdn although its token is gone; only the token
        // shows as "?".
        QTest::newRow("sealed token missing from the vault")
            << true
            << QByteArray(R"({"subdomains":[{"fqdn":"a.x","token":{"vault":"memory","ref":)"
                          R"("ref-gone"}}]})")
            << QStringList{"|a.x|?|on"};
        // Here the form of the token is known but the vault that sealed it is a different one, so
        // the entry is kept and its token counts as not recovered.
        QTest::newRow("token of another vault")
            << true
            << QByteArray(R"({"subdomains":[{"fqdn":"a.x","token":{"vault":"dpapi","blob":)"
                          R"("AAAA"}}]})")
            << QStringList{"|a.x|?|on"};
        // The number 5 is not turned into text, the absent token gives "?", and the odd enabled
        // value counts as on.
        QTest::newRow("missing or odd members read as empty")
            << true << QByteArray(R"({"subdomains":[{"fqdn":5,"enabled":"no"}]})")
            << QStringList{"||?|on"};
        QTest::newRow("elements that are not objects are left out")
            << true << QByteArray("{\"subdomains\":[1,\"x\",null,[]," + entry_a + "]}")
            << QStringList{"a|a.x|ta|on"};
        // The older form holds a single account in top-level members, with no list around it.
        QTest::newRow("older form without name")
            << true << QByteArray(R"({"token":"t","fqdn":"f.x"})") << QStringList{"|f.x|t|on"};
        // In this form "enabled" has no effect, unlike in an element of the list, where false
        // gives "off".
        QTest::newRow("older form, enabled false still enabled")
            << true << QByteArray(R"({"name":"n","fqdn":"f.x","token":"t","enabled":false})")
            << QStringList{"n|f.x|t|on"};
        // With both forms in one file the result is the top-level account alone; entry_a is not
        // merged in.
        QTest::newRow("older form wins over subdomains")
            << true
            << QByteArray("{\"subdomains\":[" + entry_a + "],\"fqdn\":\"f.x\",\"token\":\"t\"}")
            << QStringList{"|f.x|t|on"};
        QTest::newRow("older form, sealed token")
            << true << QByteArray(R"({"fqdn":"f.x","token":{"vault":"memory","ref":"ref-a"}})")
            << QStringList{"|f.x|tok-a|on"};
        QTest::newRow("top-level array") << true << QByteArray("[" + entry_a + "]") << none;
        // The text is a JSON string that happens to equal the key, so the loader must see an
        // object before it looks for members.
        QTest::newRow("top-level string") << true << QByteArray(R"("subdomains")") << none;
        QTest::newRow("top-level number") << true << QByteArray("42") << none;
        QTest::newRow("top-level true") << true << QByteArray("true") << none;
        QTest::newRow("top-level null") << true << QByteArray("null") << none;
        // The value inside would be a good entry, but an object in place of the array is not
        // searched for entries.
        QTest::newRow("subdomains is an object")
            << true << QByteArray("{\"subdomains\":{\"a\":" + entry_a + "}}") << none;
        QTest::newRow("subdomains is null") << true << QByteArray(R"({"subdomains":null})") << none;
        QTest::newRow("subdomains missing") << true << QByteArray(R"({"other":[]})") << none;
        // The JSON after the mark is well formed, and nlohmann's parser skips such a mark by
        // itself, so this row pins a refusal that parsing alone would not give.
        QTest::newRow("byte-order mark")
            << true << QByteArray("\xEF\xBB\xBF{\"subdomains\":[" + entry_a + "]}") << none;
        // One byte that is not UTF-8 costs the whole list, not just the name it stands in. The
        // literal is split after \xF1 because the following "a" would be read as another hex
        // digit.
        QTest::newRow("Latin-1 byte") << true
                                      << QByteArray(
                                             "{\"subdomains\":[{\"name\":\"Se\xF1"
                                             "al\",\"fqdn\":\"a\"}]}")
                                      << none;
        QTest::newRow("truncated") << true << QByteArray("{\"subdomains\":[" + entry_a) << none;
    }
    void load() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        // Without the write there is no file at all, which is the case that the "no file" row
        // needs.
        if (exists) {
            testing::write_bytes(_where.path, content);
        }
        _vault.put("ref-a", "tok-a");
        QCOMPARE(describe(load_config(_where, _vault)), expected);
    }

    void load_recovers_all_tokens_in_one_vault_call() {
        // Each secret is built from its handle, "tok-ref-a" for "ref-a", so a token given to the
        // wrong entry can be recognised.
        for (const char* handle : {"ref-a", "ref-b", "ref-c"}) {
            _vault.put(handle, std::string("tok-") + handle);
        }
        // The sealed tokens stand in the order c, a, b with a plain one between them. Matching
        // answers to entries by sorted handle, or by position without counting the plain token,
        // would give wrong lines.
        testing::write_bytes(
            _where.path,
            R"({"subdomains":[{"fqdn":"a","token":{"vault":"memory","ref":"ref-c"}},)"
            R"({"fqdn":"b","token":"plain"},{"fqdn":"c","token":{"vault":"memory","ref":"ref-a"}},)"
            R"({"fqdn":"d","token":{"vault":"memory","ref":"ref-b"}}]})");
        const SubdomainList list = load_config(_where, _vault);
        QCOMPARE(describe(list), (QStringList{"|a|tok-ref-c|on", "|b|plain|on", "|c|tok-ref-a|on",
                                              "|d|tok-ref-b|on"}));
        // Three sealed tokens cost one call, so the handles must be gathered from the whole list
        // before the vault is asked.
        QCOMPARE(_vault.unseal_calls, 1);
    }

    void load_then_save_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("locked");
        QTest::newRow("unknown members, order and missing enabled kept")
            << "preserved.json"
            << "preserved.json" << false;
        // With the vault locked nothing can be unsealed, so each token object has to go back as it
        // was read; the expected file is the same as in the row above.
        QTest::newRow("unrecoverable tokens written back unchanged") << "preserved.json"
                                                                     << "preserved.json" << true;
        QTest::newRow("plain tokens get sealed") << "plain_tokens.json"
                                                 << "plain_tokens.sealed.json" << false;
        QTest::newRow("older form becomes the current form") << "older_form.json"
                                                             << "older_form.sealed.json" << false;
        QTest::newRow("empty list") << "empty.json"
                                    << "empty.json" << false;
    }
    void load_then_save() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(bool, locked);
        // Both secrets are stored for every row, whether or not the input names them, so the last
        // check can also find secrets that a save should have dropped.
        _vault.put("ref-old-1", "tok-old-1");
        _vault.put("ref-old-2", "tok-old-2");
        _vault.locked = locked;
        testing::write_bytes(_where.path, testing::fixture(input));

        const SubdomainList list = load_config(_where, _vault);
        save_config(list, _where, _vault);

        const QByteArray written = _written();
        QCOMPARE(written, testing::fixture(expected));
        for (const SubdomainEntry& entry : list) {
            // An entry without a recovered token has no plain text to search for.
            if (entry.token_recovered()) {
                QVERIFY(!written.contains(QByteArray::fromStdString(entry.token())));
            }
        }
        // The vault keeps exactly the secrets that the file refers to: nothing lost, nothing
        // left over.
        QStringList referenced = handles_in_file(written);
        referenced.sort();
        // In the "empty list" row the file names no handle, so both secrets stored above must be
        // gone. In the locked row they must stay, because the file still names them even though
        // they could not be read.
        QCOMPARE(secret_handles(_vault), referenced);
    }

    void save_writes_created_entries_in_the_writer_form() {
        SubdomainList list{SubdomainEntry::create("Señal", "senal.orvanta.example", "t1"),
                           SubdomainEntry::create("", "b.orvanta.example", "t2")};
        // Pausing one of the two makes the expected file cover both values of enabled.
        list[1].set_enabled(false);
        save_config(list, _where, _vault);

        const QByteArray written = _written();
        QCOMPARE(written, testing::fixture("created.sealed.json"));
        QVERIFY(
            written.contains("\"Se\xC3\xB1"
                             "al\""));
        // Handles are numbered in the order of sealing, so the entries must be sealed in list
        // order for "ref-1" to hold "t1".
        QCOMPARE(_vault.secrets,
                 (std::map<std::string, std::string>{{"ref-1", "t1"}, {"ref-2", "t2"}}));
        // The label is built from the fqdn and not from the name, so an entry with an empty name
        // still gets one that tells it apart.
        QCOMPARE(_vault.labels["ref-1"],
                 std::string("Orvanta sync: token de senal.orvanta.example"));
    }

    void saving_again_reuses_sealed_tokens() {
        const SubdomainList created{SubdomainEntry::create("a", "a.x", "ta"),
                                    SubdomainEntry::create("b", "b.x", "tb")};
        save_config(created, _where, _vault);
        const QByteArray first = _written();
        QCOMPARE(_vault.seal_calls, 2);

        // These entries were made with plain tokens and have not been reloaded, so the save has to
        // recognise that they are already sealed.
        save_config(created, _where, _vault);  // the list as the program still holds it
        QCOMPARE(_written(), first);
        save_config(load_config(_where, _vault), _where, _vault);  // after a restart
        QCOMPARE(_written(), first);
        // Two tokens, three saves, two seals: neither a repeated save nor a reload may seal a
        // token again.
        QCOMPARE(_vault.seal_calls, 2);
        QCOMPARE(_vault.secrets.size(), std::size_t{2});
    }

    void removed_entry_leaves_no_secret() {
        save_config(
            {SubdomainEntry::create("a", "a.x", "ta"), SubdomainEntry::create("b", "b.x", "tb")},
            _where, _vault);
        SubdomainList list = load_config(_where, _vault);
        list.erase(list.begin());
        save_config(list, _where, _vault);
        // "ref-1" belonged to the erased entry. The test tells the vault nothing about the
        // removal, so save_config itself must drop the secret, and the remaining entry keeps
        // "ref-2" without being sealed anew.
        QCOMPARE(_vault.secrets, (std::map<std::string, std::string>{{"ref-2", "tb"}}));
        QCOMPARE(describe(load_config(_where, _vault)), QStringList{"b|b.x|tb|on"});
    }

    void save_creates_missing_directories() {
        // Three levels are missing here, so creating only the last directory would not be enough.
        _where.dir = fs::path(_home->path().toStdString()) / "a" / "b" / "orvanta";
        _where.path = _where.dir / "config.json";
        // An empty list still produces a file, with the same bytes as the empty fixture.
        save_config({}, _where, _vault);
        QCOMPARE(_written(), testing::fixture("empty.json"));
    }

    void save_replaces_a_temporary_file_left_behind() {
        fs::create_directories(_where.dir);
        fs::path temporary = _where.path;
        // += appends to the file name, so config.json becomes config.json.tmp; /= would name a
        // child of it.
        temporary += ".tmp";
        testing::write_bytes(temporary, "half a list");
        save_config({SubdomainEntry::create("a", "a.x", "ta")}, _where, _vault);
        QCOMPARE(describe(load_config(_where, _vault)), QStringList{"a|a.x|ta|on"});
        QVERIFY(!fs::exists(temporary));
    }

    void saved_file_is_readable_by_the_owner_only() {
#ifdef _WIN32
        // QSKIP leaves the test function, so the checks on mode bits below do not run on Windows.
        QSKIP(
            "Windows keeps a user's files private through the profile folder's access list, "
            "not through mode bits");
#endif
        testing::write_bytes(_where.path, testing::fixture("empty.json"));
        // The old file gets mode 744 and the new one must have 600, so a save that took over the
        // mode of the file it replaces would be caught.
        fs::permissions(_where.path,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        save_config({SubdomainEntry::create("a", "a.x", "ta")}, _where, _vault);
        QCOMPARE(fs::status(_where.path).permissions(),
                 fs::perms::owner_read | fs::perms::owner_write);
    }

    void failed_save_keeps_the_old_file_data() {
        QTest::addColumn<Breakage>("breakage");
        QTest::newRow("config dir is a regular file") << Breakage::DirIsFile;
        QTest::newRow("config path is a directory") << Breakage::PathIsDirectory;
        QTest::newRow("temporary path cannot be used") << Breakage::TemporaryIsBusy;
        QTest::newRow("vault cannot seal") << Breakage::VaultRefuses;
        QTest::newRow("name is not UTF-8") << Breakage::BadText;
    }
    void failed_save_keeps_the_old_file() {
        QFETCH(Breakage, breakage);
        const QByteArray old = testing::fixture("preserved.json");
        _vault.put("ref-old-1", "tok-old-1");
        _vault.put("ref-old-2", "tok-old-2");
        // The file whose bytes must outlast the failed save. It is the configuration itself unless
        // the breakage needs something else in that place.
        fs::path survivor = _where.path;
        std::string name = "nuevo";
        switch (breakage) {
            case Breakage::DirIsFile:
                // The old bytes go where the directory should be, so nothing can be created below
                // it.
                survivor = _where.dir;
                break;
            case Breakage::PathIsDirectory:
                // A file inside it makes the config path a directory that is not empty, which a
                // rename cannot replace with a file.
                survivor = _where.path / "inside";
                break;
            case Breakage::TemporaryIsBusy: {
                fs::path temporary = _where.path;
                temporary += ".tmp";
                fs::create_directories(temporary);
                // The content matters: a leftover file is simply replaced, as an earlier test
                // shows, while a directory that is not empty can neither be opened for writing nor
                // taken away by a plain remove.
                testing::write_bytes(temporary / "occupied", "x");
                break;
            }
            case Breakage::VaultRefuses:
                _vault.refuse_seal = true;
                break;
            case Breakage::BadText:
                // F1 followed by "a" is not valid UTF-8, so the text cannot be written as JSON.
                // The failure must still arrive as SaveError, the only type caught below.
                name =
                    "Se\xF1"
                    "al";
                break;
        }
        // Written after the switch, because only then is it settled where the old bytes belong.
        testing::write_bytes(survivor, old);

        SubdomainList list = load_config(_where, _vault);
        list.push_back(SubdomainEntry::create(name, "nuevo.x", "tok-nuevo"));
        try {
            save_config(list, _where, _vault);
            // QFAIL records the failure and returns; it is reached only when save_config came back
            // without throwing.
            QFAIL("the save did not fail");
        } catch (const SaveError& error) {
            QVERIFY(std::string(error.what()).size() > 10);
        }
        QCOMPARE(testing::read_bytes(survivor), old);
        // The old file still names both secrets, so a save may drop unused ones only once the new
        // file is in place.
        QVERIFY(_vault.secrets.count("ref-old-1") == 1 && _vault.secrets.count("ref-old-2") == 1);
        // The walk covers the whole temporary home, including any temporary file the save left,
        // because the new token must not stay on disk in plain text.
        for (const auto& file : fs::recursive_directory_iterator(_home->path().toStdString())) {
            if (file.is_regular_file()) {
                QVERIFY(!testing::read_bytes(file.path()).contains("tok-nuevo"));
            }
        }
    }

    void clear_removes_the_file_and_its_secrets() {
        save_config({SubdomainEntry::create("a", "a.x", "ta")}, _where, _vault);
        // Makes sure there is a secret to delete; otherwise the check for an empty vault below
        // would prove nothing.
        QVERIFY(!_vault.secrets.empty());
        clear_config(_where, _vault);
        QVERIFY(!fs::exists(_where.path));
        // Only the file goes; the directory stays.
        QVERIFY(fs::is_directory(_where.dir));
        QVERIFY(_vault.secrets.empty());
        QVERIFY(load_config(_where, _vault).empty());
    }

    // A file set aside may still be mended and put back: the secrets only it may name stay. The
    // ones the current file names go with the account that is left.
    void clear_keeps_the_secrets_a_set_aside_file_may_name() {
        _vault.put("ref-old", "tok-old");
        fs::create_directories(_where.dir);
        // The text breaks off after a comma, so it does not parse as JSON. The secret must be kept
        // even though the handle cannot be read from a parsed document.
        testing::write_bytes(fs::path(_where.dir) / "config.json.unreadable-20261221-101500",
                             R"({"subdomains":[{"fqdn":"o.x","token":{"vault":"memory","ref":)"
                             R"("ref-old"}},)");
        save_config({SubdomainEntry::create("a", "a.x", "ta")}, _where, _vault);
        // No entry of the new configuration names "ref-old", yet the save keeps it beside the new
        // secret: the set-aside file limits the clean-up after a save as well as the one in
        // clear_config.
        QCOMPARE(_vault.secrets.size(), std::size_t{2});
        clear_config(_where, _vault);
        QVERIFY(!fs::exists(_where.path));
        QCOMPARE(_vault.secrets, (std::map<std::string, std::string>{{"ref-old", "tok-old"}}));
    }

    void clear_without_a_file_does_nothing() {
        clear_config(_where, _vault);
        // Clearing must not create the directory on its way to finding that there is nothing to
        // remove.
        QVERIFY(!fs::exists(_where.dir));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSubdomainStore)
#include "test_subdomain_store.moc"
