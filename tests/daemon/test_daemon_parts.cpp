// The service's pieces that decide without a process: its command line, the list edits of add,
// pause and remove, the status file, `list`'s lines and which workers a changed list needs.
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "daemon/command_line.h"
#include "daemon/list_commands.h"
#include "daemon/saved_list.h"
#include "daemon/status_file.h"
#include "sync/worker_roster.h"

using namespace orvanta;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// Empty parts are skipped, so "" gives no words at all rather than one empty word. A row therefore
// cannot express an empty argument.
std::vector<std::string> words(const QString& text) {
    std::vector<std::string> out;
    for (const QString& word : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        out.push_back(word.toStdString());
    }
    return out;
}

// Each token is "t-" followed by the entry's own name; adding() relies on this to see that name
// and token came from the same account entry.
const std::vector<ListedSubdomain> ACCOUNT = {{"casa", "casa.orvanta.test", "t-casa"},
                                              {"nas", "nas.orvanta.test", "t-nas"},
                                              {"ofi", "ofi.orvanta.test", "t-ofi"}};

// Keeps the order of the list, so comparing the result checks the order as well as the content.
std::vector<std::string> fqdns_of(const SubdomainList& list) {
    std::vector<std::string> out;
    for (const SubdomainEntry& entry : list) out.push_back(entry.fqdn());
    return out;
}

}  // namespace

class TestDaemonParts : public QObject {
    Q_OBJECT

  private slots:
    void command_lines_data() {
        QTest::addColumn<QString>("args");  // separated by |
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("state_dir");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("fqdns");
        QTest::addColumn<bool>("fails");
        // Commands travel through the table as int, so the enum need not be known to Qt's type
        // system. The 0 in the failing rows is a filler that is never compared.
        const int add = int(Command::add);
        // The user name holds a space and a non-ASCII letter and still counts as one argument.
        // What follows it is read as names to add.
        QTest::newRow("add user") << "add|--user|ana maría|a.test|b.test" << add << ""
                                  << "ana maría"
                                  << "a.test|b.test" << false;
        // --state-dir belongs in front of the command; the row further down with the same option
        // after the command is refused.
        QTest::newRow("state dir first")
            << "--state-dir|/tmp/x|list" << int(Command::list) << "/tmp/x"
            << ""
            << "" << false;
        // Naming no subdomain is accepted here, so an empty `fqdns` is a valid outcome that the
        // caller has to handle.
        QTest::newRow("add google") << "add|--google" << add << ""
                                    << ""
                                    << "" << false;
        QTest::newRow("pause") << "pause|a.test" << int(Command::pause) << ""
                               << ""
                               << "a.test" << false;
        QTest::newRow("run") << "run" << int(Command::run) << ""
                             << ""
                             << "" << false;
        QTest::newRow("help") << "--help" << int(Command::help) << ""
                              << ""
                              << "" << false;
        QTest::newRow("nothing") << "" << 0 << ""
                                 << ""
                                 << "" << true;
        QTest::newRow("unknown command") << "sync" << 0 << ""
                                         << ""
                                         << "" << true;
        QTest::newRow("state dir after the command") << "list|--state-dir|/x" << 0 << ""
                                                     << ""
                                                     << "" << true;
        QTest::newRow("state dir without folder") << "--state-dir" << 0 << ""
                                                  << ""
                                                  << "" << true;
        // add needs exactly one way to sign in: this row gives neither, the next one gives both.
        QTest::newRow("add without a way in") << "add|a.test" << 0 << ""
                                              << ""
                                              << "" << true;
        QTest::newRow("add with both ways in") << "add|--google|--user|ana" << 0 << ""
                                               << ""
                                               << "" << true;
        QTest::newRow("user without name") << "add|--user" << 0 << ""
                                           << ""
                                           << "" << true;
        // An option must not be swallowed as the value of the one before it; otherwise this line
        // would sign in a user called "--google".
        QTest::newRow("user followed by an option") << "add|--user|--google" << 0 << ""
                                                    << ""
                                                    << "" << true;
        QTest::newRow("pause without fqdn") << "pause" << 0 << ""
                                            << ""
                                            << "" << true;
        // pause and remove take exactly one name: none is refused in the row above, two are
        // refused here.
        QTest::newRow("remove with two") << "remove|a.test|b.test" << 0 << ""
                                         << ""
                                         << "" << true;
        QTest::newRow("list with more") << "list|a.test" << 0 << ""
                                        << ""
                                        << "" << true;
    }

    void command_lines() {
        QFETCH(QString, args);
        QFETCH(int, command);
        QFETCH(QString, state_dir);
        QFETCH(QString, user);
        QFETCH(QString, fqdns);
        QFETCH(bool, fails);
        const CommandLine line = parse_command_line(words(args));
        // A non-empty `error` is the only sign of failure. After one, the other members are not
        // looked at, so the parser promises nothing about them.
        QCOMPARE(!line.error.empty(), fails);
        if (fails) return;
        QCOMPARE(int(line.command), command);
        // value_or makes an absent option and an empty one look alike, so the "" in a row means no
        // more than "no text given".
        QCOMPARE(QString::fromStdString(line.state_dir.value_or("")), state_dir);
        QCOMPARE(QString::fromStdString(line.user.value_or("")), user);
        QCOMPARE(line.fqdns, words(fqdns));
    }

    void adding_data() {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("list_after");
        QTest::addColumn<QString>("already");
        QTest::addColumn<QString>("missing");
        // "ofi" comes after "casa" in ACCOUNT but was asked for first, and the request decides the
        // order.
        QTest::newRow("new ones in the order asked") << ""
                                                     << "ofi.orvanta.test|casa.orvanta.test"
                                                     << "ofi.orvanta.test|casa.orvanta.test"
                                                     << ""
                                                     << "";
        // The saved entry is reported and left as it is, and the rest of the request still goes
        // through: "nas" is added.
        QTest::newRow("saved is not added twice") << "casa.orvanta.test"
                                                  << "casa.orvanta.test|nas.orvanta.test"
                                                  << "casa.orvanta.test|nas.orvanta.test"
                                                  << "casa.orvanta.test"
                                                  << "";
        // A name repeated within one request is added once, and the repeat is not reported as
        // already saved, since it was not in the list beforehand.
        QTest::newRow("asked twice") << ""
                                     << "nas.orvanta.test|nas.orvanta.test"
                                     << "nas.orvanta.test"
                                     << ""
                                     << "";
        // All or nothing: "casa" is in the account, yet it is not added either, because the other
        // name is unknown.
        QTest::newRow("one not in the account adds nothing") << ""
                                                             << "casa.orvanta.test|otro.test"
                                                             << ""
                                                             << ""
                                                             << "otro.test";
        // Names are compared exactly, so a different case counts as a name that is not in the
        // account.
        QTest::newRow("case counts") << ""
                                     << "CASA.orvanta.test"
                                     << ""
                                     << ""
                                     << "CASA.orvanta.test";
    }

    void adding() {
        QFETCH(QString, saved);
        QFETCH(QString, wanted);
        QFETCH(QString, list_after);
        QFETCH(QString, already);
        QFETCH(QString, missing);
        SubdomainList list;
        for (const std::string& fqdn : words(saved)) {
            // The token "old" differs from the account's tokens, which is why the token check
            // below is limited to rows with nothing saved.
            list.push_back(SubdomainEntry::create("x", fqdn, "old"));
        }
        // The list is edited in place, and the outcome only reports the names that were not added
        // and why.
        const AddOutcome outcome = add_listed_subdomains(list, ACCOUNT, words(wanted));
        QCOMPARE(fqdns_of(list), words(list_after));
        QCOMPARE(outcome.already_saved, words(already));
        QCOMPARE(outcome.not_in_account, words(missing));
        for (const SubdomainEntry& entry : list) {
            QVERIFY(entry.enabled());
            // With an empty start every entry comes from ACCOUNT, so the token can be worked out
            // from the name: "casa" must have "t-casa".
            if (saved.isEmpty()) QCOMPARE(entry.token(), "t-" + entry.name());
        }
    }

    void pausing_and_removing() {
        SubdomainList list{SubdomainEntry::create("a", "a.test", "1"),
                           SubdomainEntry::create("b", "b.test", "2")};
        // Both functions return whether the name was found. The checks that follow make sure that
        // the neighbouring entry keeps its state.
        QVERIFY(set_enabled(list, "b.test", false));
        QVERIFY(!list[1].enabled());
        QVERIFY(list[0].enabled());
        // An unknown name gives false and changes nothing; the last comparison would show a
        // wrongly removed entry.
        QVERIFY(!set_enabled(list, "c.test", false));
        QVERIFY(!remove_entry(list, "c.test"));
        QVERIFY(remove_entry(list, "a.test"));
        QCOMPARE(fqdns_of(list), std::vector<std::string>{"b.test"});
    }

    void status_file_round_trip() {
        QTemporaryDir dir;
        const fs::path path = fs::path(dir.path().toStdString()) / "status.json";
        // One success and one failure, with a dash and accented letters in the messages, so the
        // file has to keep the text's UTF-8 and all three values of each result.
        const LastResults results{{"a.test", {true, "IP actualizada — 1.2.3.4", 1766300000}},
                                  {"b.test", {false, "Error de conexión: ñ", 1766300005}}};
        write_status_file(path, results);
        QCOMPARE(read_status_file(path), results);
    }

    void hostile_status_files_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("kept");
        // The text breaks off after the colon, as a partly written file would.
        QTest::newRow("not json") << QByteArray("{\"a.test\": ") << 0;
        // Valid JSON of the wrong shape has to give an empty result too, not an exception.
        QTest::newRow("an array") << QByteArray("[1, 2]") << 0;
        QTest::newRow("too deep") << QByteArray(200, '[') << 0;
        // Only a.test is whole. In b.test "ok" is text, in c.test the message is a number, in
        // d.test the time is text, and e.test is not an object. Each bad member is dropped on its
        // own, without losing the good one.
        QTest::newRow("odd members left out")
            << QByteArray(R"({"a.test": {"ok": true, "message": "m", "time": 5},
                              "b.test": {"ok": "yes", "message": "m", "time": 5},
                              "c.test": {"ok": true, "message": 3, "time": 5},
                              "d.test": {"ok": true, "message": "m", "time": "ayer"},
                              "e.test": 7})")
            << 1;
    }

    void hostile_status_files() {
        QFETCH(QByteArray, content);
        QFETCH(int, kept);
        QTemporaryDir dir;
        const fs::path path = fs::path(dir.path().toStdString()) / "status.json";
        // The temporary stream closes at the end of the statement, so the whole content is there
        // for the read below.
        std::ofstream(path, std::ios::binary) << content.toStdString();
        const LastResults results = read_status_file(path);
        QCOMPARE(int(results.size()), kept);
        // at() throws if the one result kept is not a.test, so the count alone cannot hide a wrong
        // choice.
        if (kept == 1) QCOMPARE(results.at("a.test").message, std::string("m"));
        // A status file that does not exist yet counts as no results, and so does a path that
        // names a folder.
        QVERIFY(read_status_file(path.parent_path() / "missing.json").empty());
        QVERIFY(read_status_file(path.parent_path()).empty());
    }

    void list_lines() {
        SubdomainList list{SubdomainEntry::create("a", "a.test", "1"),
                           SubdomainEntry::create("b", "b.test", "2")};
        list[1].set_enabled(false);
        // Only a.test has a result; b.test is left out on purpose, to get the line for an entry
        // that has none.
        const LastResults results{{"a.test", {true, "IP actualizada — 1.2.3.4", 0}}};
        const std::string first = list_line(list[0], results);
        // rfind with position 0 tests for a prefix. What follows the last bracket is left out of
        // the comparison, so the test does not fix its form.
        QVERIFY2(first.rfind("a.test (activo): IP actualizada — 1.2.3.4 (", 0) == 0, first.c_str());
        // A paused entry is still listed, and the lack of a result is spelled out, so this line
        // can be compared whole.
        QCOMPARE(list_line(list[1], results),
                 std::string("b.test (en pausa): sin resultados todavía"));
    }

    void worker_changes_data() {
        QTest::addColumn<QString>("running");  // fqdn=token|…
        QTest::addColumn<QString>("list");     // fqdn=token[=off|=lost]|…
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("start");  // fqdn=token of the started entries
        // With no workers running, every enabled entry starts; b is off and is passed over.
        QTest::newRow("first start") << ""
                                     << "a=1|b=2=off|c=3"
                                     << ""
                                     << "a=1|c=3";
        QTest::newRow("nothing changed") << "a=1|c=3"
                                         << "a=1|c=3"
                                         << ""
                                         << "";
        // b is still listed but paused, and c is gone from the list. Either is reason enough to
        // stop the worker.
        QTest::newRow("paused and removed stop") << "a=1|b=2|c=3"
                                                 << "a=1|b=2=off"
                                                 << "b|c"
                                                 << "";
        // A running worker holds the token it was started with, so a changed one puts the same
        // name in both lists: stop the old worker, start a new one.
        QTest::newRow("a new token restarts") << "a=1"
                                              << "a=9"
                                              << "a"
                                              << "a=9";
        // The token of this entry could not be read, so its worker stops and none starts, although
        // the entry itself is enabled.
        QTest::newRow("a lost token stops") << "a=1"
                                            << "a=1=lost"
                                            << "a"
                                            << "";
        // Three entries share one name. The first is off and does not count, a=2 starts, and a=3
        // is ignored, so no name gets two workers.
        QTest::newRow("twice saved runs once") << ""
                                               << "a=1=off|a=2|a=3"
                                               << ""
                                               << "a=2";
        // a now stands in front of b in the list, but b's worker is left alone: workers are
        // matched by name and token, not by position.
        QTest::newRow("resumed starts") << "b=2"
                                        << "a=1|b=2"
                                        << ""
                                        << "a=1";
    }

    void worker_changes() {
        QFETCH(QString, running);
        QFETCH(QString, list);
        QFETCH(QString, stop);
        QFETCH(QString, start);
        std::map<std::string, std::string> workers;
        for (const std::string& pair : words(running)) {
            // For "a=1" the sign is at position 1, so the key is "a" and the value "1".
            workers[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
        }
        SubdomainList entries;
        for (const QString& item : list.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            // "b=2=off" gives three parts, "a=1" only two. That is why the third is read with
            // value(2), which returns an empty string when there is no such part, where an index
            // would run past the end.
            const QStringList parts = item.split(QLatin1Char('='));
            const bool lost = parts.value(2) == QLatin1String("lost");
            // The "token" member is only an empty object. The token itself goes in as the second
            // argument, and std::nullopt there stands for one that could not be read.
            nlohmann::ordered_json members = {{"fqdn", parts[0].toStdString()},
                                              {"token", nlohmann::ordered_json::object()}};
            SubdomainEntry entry = SubdomainEntry::from_file(
                members, lost ? std::nullopt : std::optional(parts[1].toStdString()));
            // An entry marked "lost" stays enabled, so the missing token is the only reason left
            // for stopping its worker.
            entry.set_enabled(parts.value(2) != QLatin1String("off"));
            entries.push_back(entry);
        }
        // The function only decides, from the names and tokens of the running workers and the new
        // list. It starts no threads, so the plan can be compared directly.
        const WorkerChanges changes = plan_worker_changes(workers, entries);
        QCOMPARE(changes.stop, words(stop));
        std::vector<std::string> started;
        // `start` holds positions in `entries`, so the list must not change between making the
        // plan and using it.
        for (std::size_t index : changes.start) {
            // The token is written out as well because duplicates share a name: "a=2" shows which
            // of the entries was chosen.
            started.push_back(entries[index].fqdn() + "=" + entries[index].token());
        }
        QCOMPARE(started, words(start));
    }
};

QTEST_GUILESS_MAIN(TestDaemonParts)
#include "test_daemon_parts.moc"
