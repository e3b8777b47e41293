// The subdomain store against files it did not write: nesting deep enough to exhaust the stack,
// things that are not regular files, symbolic links, and files it cannot read, which a save
// moves aside instead of destroying.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QtTest>
#include <ctime>
#include <filesystem>
#include <string>

#include "state/config_file.h"
#include "state/memory_vault.h"
#include "state/state_files.h"
#include "state/subdomain_store.h"

using namespace orvanta;
using orvanta::testing::MemoryVault;
namespace fs = std::filesystem;

namespace {

const QByteArray ENTRY_A = R"({"name":"a","fqdn":"a.x","token":"ta"})";

QByteArray nested_arrays(int levels) {
    return QByteArray(levels, '[') + "1" + QByteArray(levels, ']');
}

// The names of the files set aside from config.json in `dir`, sorted.
QStringList set_aside_in(const fs::path& dir) {
    QStringList names;
    for (const auto& file : fs::directory_iterator(dir)) {
        const QString name = QString::fromStdString(file.path().filename().string());
        if (name.startsWith("config.json.unreadable-")) {
            names << name;
        }
    }
    names.sort();
    return names;
}

bool is_private(const fs::path& path) {
    return fs::symlink_status(path).permissions() ==
           (fs::perms::owner_read | fs::perms::owner_write);
}

QStringList fqdns(const SubdomainList& list) {
    QStringList names;
    for (const SubdomainEntry& entry : list) {
        names << QString::fromStdString(entry.fqdn());
    }
    return names;
}

enum class Oddity {
    Fifo,
    LinkToFifo,
    LinkToDevZero,
    DeviceNode,
    Directory,
    TooLarge,
    NoReadPermission
};

// What a save does with it: fails and leaves it, sets it aside, or is not tried (a save that went
// wrong through a link to /dev/zero would, for root, replace the system's device).
enum class AtSave { Fails, SetsAside, NotTried };

}  // namespace

Q_DECLARE_METATYPE(Oddity)
Q_DECLARE_METATYPE(AtSave)

class TestStoreHostileFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    ConfigLocation _where;
    MemoryVault _vault;

    fs::path _base() const { return fs::path(_home->path().toStdString()); }
    void _write(const QByteArray& bytes) { testing::write_bytes(_where.path, bytes); }
    void _save_one(const char* fqdn = "nuevo.x") {
        save_config({SubdomainEntry::create("n", fqdn, "tok-nuevo")}, _where, _vault);
    }

  private slots:
    void init() {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        _where = testing::location_below(_home->path());
        _vault = MemoryVault{};
    }

    // Reading used to copy each entry recursively, and saving writes it out recursively: a small
    // file nested deep enough ended every start. Such a file now reads as unreadable, and at the
    // first save it is set aside byte for byte.
    // What follows "No se pudo guardar la configuración: " says what to do, in Spanish. Root
    // may write anywhere else, but not below /sys.
    void a_folder_that_cannot_be_written_is_named() {
        const ConfigLocation denied{"/sys/orvanta-test/orvanta",
                                    "/sys/orvanta-test/orvanta/config.json"};
        try {
            save_config({SubdomainEntry::create("n", "n.x", "tok-nuevo")}, denied, _vault);
            QFAIL("the save did not fail");
        } catch (const SaveError& error) {
            QCOMPARE(
                QString::fromUtf8(error.what()),
                QStringLiteral("no se puede escribir en la carpeta /sys/orvanta-test. "
                               "Comprueba que tu usuario tiene permiso para escribir en ella"));
        }
    }

    void deep_nesting_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        const QByteArray top = "{\"subdomains\":[{\"fqdn\":\"a.x\",\"token\":\"t\",\"x\":";
        // The top object, the list and the entry are three levels.
        QTest::newRow("64 levels in all are read")
            << top + nested_arrays(61) + "}]}" << QStringList{"a.x"};
        QTest::newRow("65 levels are not") << top + nested_arrays(62) + "}]}" << QStringList{};
        QTest::newRow("an entry member 100,000 levels deep")
            << top + nested_arrays(100000) + "}]}" << QStringList{};
        QTest::newRow("an older-form token 100,000 levels deep")
            << "{\"fqdn\":\"a.x\",\"token\":" + nested_arrays(100000) + "}" << QStringList{};
        QTest::newRow("an older-form name 100,000 levels deep")
            << "{\"fqdn\":\"a.x\",\"token\":\"t\",\"name\":" + nested_arrays(100000) + "}"
            << QStringList{};
    }
    void deep_nesting() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        _write(content);
        const SubdomainList loaded = load_config(_where, _vault);
        QCOMPARE(fqdns(loaded), expected);

        save_config(loaded, _where, _vault);
        const QStringList aside = set_aside_in(_where.dir);
        QCOMPARE(aside.size(), expected.isEmpty() ? 1 : 0);
        if (!aside.isEmpty()) {
            QCOMPARE(testing::read_bytes(_where.dir / aside[0].toStdString()), content);
        }
        QCOMPARE(fqdns(load_config(_where, _vault)), expected);
    }

    // What a load cannot read stays as it was, under a name of its own, before the first save
    // puts the new list in its place; what it can read is simply replaced.
    void first_save_sets_aside_an_unreadable_file_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("set_aside");
        QTest::newRow("no file") << false << QByteArray() << false;
        QTest::newRow("empty list") << true << QByteArray(R"({"subdomains":[]})") << false;
        QTest::newRow("current form") << true << "{\"subdomains\":[" + ENTRY_A + "]}" << false;
        QTest::newRow("older form") << true << QByteArray(R"({"fqdn":"f.x","token":"t"})") << false;
        QTest::newRow("byte-order mark")
            << true << "\xEF\xBB\xBF{\"subdomains\":[" + ENTRY_A + "]}" << true;
        QTest::newRow("truncated") << true << "{\"subdomains\":[" + ENTRY_A << true;
        QTest::newRow("empty file") << true << QByteArray() << true;
        QTest::newRow("Latin-1 byte") << true
                                      << QByteArray(
                                             "{\"subdomains\":[{\"name\":\"Se\xF1"
                                             "al\",\"fqdn\":\"a\"}]}")
                                      << true;
        QTest::newRow("top-level array") << true << "[" + ENTRY_A + "]" << true;
        QTest::newRow("subdomains is an object")
            << true << "{\"subdomains\":{\"a\":" + ENTRY_A + "}}" << true;
        QTest::newRow("subdomains missing") << true << QByteArray(R"({"other":[]})") << true;
    }
    void first_save_sets_aside_an_unreadable_file() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QFETCH(bool, set_aside);
        if (exists) {
            _write(content);
            fs::permissions(_where.path, fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
        }
        const std::time_t before = std::time(nullptr);
        _save_one();
        const std::time_t after = std::time(nullptr);
        QCOMPARE(fqdns(load_config(_where, _vault)), QStringList{"nuevo.x"});

        const QStringList aside = set_aside_in(_where.dir);
        if (!set_aside) {
            QVERIFY(aside.isEmpty());
            return;
        }
        QCOMPARE(aside.size(), 1);
        const fs::path kept = _where.dir / aside[0].toStdString();
        QCOMPARE(testing::read_bytes(kept), content);
        QVERIFY(is_private(kept));
        // Named after the local time of the save.
        QStringList stamps;
        for (std::time_t moment = before; moment <= after; ++moment) {
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&moment));
            stamps << QStringLiteral("config.json.unreadable-") + stamp;
        }
        QVERIFY2(stamps.contains(aside[0]), qPrintable(aside[0]));

        // The next save replaces the file it wrote and sets nothing else aside.
        _save_one("otro.x");
        QCOMPARE(set_aside_in(_where.dir), aside);
        QCOMPARE(testing::read_bytes(kept), content);
    }

    // A name already taken is never overwritten: the next free one has a number added.
    void set_aside_never_overwrites() {
        fs::create_directories(_where.dir);
        const std::time_t moment = 1700000000;
        QStringList kept;
        for (const char* content : {"first", "second", "third"}) {
            _write(content);
            kept << QString::fromStdString(
                set_aside_unreadable(_where.path, moment).filename().string());
        }
        QCOMPARE(kept[1], kept[0] + "-2");
        QCOMPARE(kept[2], kept[0] + "-3");
        QVERIFY(kept[0].contains(QRegularExpression("^config\\.json\\.unreadable-\\d{8}-\\d{6}$")));
        QCOMPARE(testing::read_bytes(_where.dir / kept[0].toStdString()), QByteArray("first"));
        QCOMPARE(testing::read_bytes(_where.dir / kept[2].toStdString()), QByteArray("third"));
        QVERIFY(!fs::exists(_where.path));
    }

    // The secrets an unreadable file may refer to stay in the vault while it is kept aside, so
    // that putting it back once mended loses no token; once it is gone, saves tidy up again.
    void secrets_stay_while_a_file_is_set_aside() {
        _vault.put("ref-old-1", "tok-old-1");
        _write(
            "\xEF\xBB\xBF{\"subdomains\":[{\"fqdn\":\"a.x\",\"token\":{\"vault\":\"memory\","
            "\"ref\":\"ref-old-1\"}}]}");
        _save_one();
        _save_one();
        QCOMPARE(_vault.secrets.count("ref-old-1"), std::size_t{1});

        for (const QString& name : set_aside_in(_where.dir)) {
            fs::remove(_where.dir / name.toStdString());
        }
        _save_one();
        QCOMPARE(_vault.secrets.count("ref-old-1"), std::size_t{0});
        QCOMPARE(_vault.secrets.size(), std::size_t{1});
    }

    // Anything but a regular file of at most 16 MiB reads as unreadable at once: a FIFO used to
    // hang the start, a link to /dev/zero to grow without bound. A save sets aside a regular file
    // it cannot read, and replaces nothing else: for a FIFO, a device or a directory it fails.
    void not_a_regular_file_data() {
        QTest::addColumn<Oddity>("oddity");
        QTest::addColumn<AtSave>("at_save");
        QTest::newRow("FIFO") << Oddity::Fifo << AtSave::Fails;
        QTest::newRow("link to a FIFO") << Oddity::LinkToFifo << AtSave::Fails;
        QTest::newRow("link to /dev/zero") << Oddity::LinkToDevZero << AtSave::NotTried;
        QTest::newRow("link to a device node") << Oddity::DeviceNode << AtSave::Fails;
        QTest::newRow("directory") << Oddity::Directory << AtSave::Fails;
        QTest::newRow("more than 16 MiB") << Oddity::TooLarge << AtSave::SetsAside;
        QTest::newRow("no read permission") << Oddity::NoReadPermission << AtSave::SetsAside;
    }
    void not_a_regular_file() {
        QFETCH(Oddity, oddity);
        QFETCH(AtSave, at_save);
        fs::create_directories(_where.dir);
        const fs::path fifo = _base() / "fifo";
        const QByteArray list = "{\"subdomains\":[" + ENTRY_A + "]}";
        switch (oddity) {
            case Oddity::Fifo:
                QCOMPARE(::mkfifo(_where.path.c_str(), 0600), 0);
                break;
            case Oddity::LinkToFifo:
                QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
                fs::create_symlink(fifo, _where.path);
                break;
            case Oddity::LinkToDevZero:
                fs::create_symlink("/dev/zero", _where.path);
                break;
            case Oddity::DeviceNode:
                // A node of our own, like /dev/null; only root may make one.
                if (::mknod((_base() / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                    QSKIP("this user cannot make a device node");
                }
                fs::create_symlink(_base() / "null", _where.path);
                break;
            case Oddity::Directory:
                fs::create_directories(_where.path);
                break;
            case Oddity::TooLarge:
                // A valid list followed by spaces: only its size is wrong.
                _write(list + QByteArray(16 * 1024 * 1024 + 1 - list.size(), ' '));
                break;
            case Oddity::NoReadPermission:
                _write(list);
                fs::permissions(_where.path, fs::perms::owner_write);
                if (::access(_where.path.c_str(), R_OK) == 0) {
                    QSKIP("this user reads files without read permission");
                }
                break;
        }
        const fs::file_type link_type = fs::symlink_status(_where.path).type();
        const fs::file_type target_type = fs::status(_where.path).type();
        QVERIFY(load_config(_where, _vault).empty());
        QCOMPARE(read_config_file(_where.path).state, ConfigFile::State::Unreadable);

        if (at_save == AtSave::SetsAside) {
            _save_one();
            QCOMPARE(fqdns(load_config(_where, _vault)), QStringList{"nuevo.x"});
            QCOMPARE(set_aside_in(_where.dir).size(), 1);
        } else if (at_save == AtSave::Fails) {
            QVERIFY_THROWS_EXCEPTION(SaveError, _save_one());
            QCOMPARE(fs::symlink_status(_where.path).type(), link_type);
            QCOMPARE(fs::status(_where.path).type(), target_type);
            QVERIFY(set_aside_in(_where.dir).isEmpty());
            QVERIFY(set_aside_in(_base()).isEmpty());
        }
    }

    // A file of exactly 16 MiB is still read.
    void sixteen_mib_are_read() {
        QByteArray content = "{\"subdomains\":[" + ENTRY_A + "]}";
        content += QByteArray(16 * 1024 * 1024 - content.size(), ' ');
        _write(content);
        QCOMPARE(fqdns(load_config(_where, _vault)), QStringList{"a.x"});
    }

    // A configuration file that is a link stays one: the save replaces what it leads to, in
    // that file's own directory, and a clear deletes that file.
    void saves_go_through_a_link_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("target_exists");
        QTest::newRow("relative link") << "../elsewhere/real.json" << true;
        QTest::newRow("absolute link") << "ABS/elsewhere/real.json" << true;
        QTest::newRow("link to a link") << "../elsewhere/hop.json" << true;
        QTest::newRow("link that leads nowhere yet") << "../elsewhere/real.json" << false;
    }
    void saves_go_through_a_link() {
        QFETCH(QString, link);
        QFETCH(bool, target_exists);
        const fs::path elsewhere = _base() / "elsewhere";
        const fs::path real = elsewhere / "real.json";
        fs::create_directories(elsewhere);
        fs::create_directories(_where.dir);
        if (target_exists) {
            testing::write_bytes(real, "{\"subdomains\":[" + ENTRY_A + "]}");
        }
        fs::create_symlink("real.json", elsewhere / "hop.json");
        const std::string link_text =
            link.replace("ABS", QString::fromStdString(_base().string())).toStdString();
        fs::create_symlink(link_text, _where.path);

        _save_one();
        QVERIFY(fs::is_symlink(_where.path));
        QCOMPARE(fs::read_symlink(_where.path).string(), link_text);
        QVERIFY(fs::is_symlink(elsewhere / "hop.json"));
        QVERIFY(fs::is_regular_file(fs::symlink_status(real)));
        QVERIFY(is_private(real));
        QCOMPARE(fqdns(load_config(_where, _vault)), QStringList{"nuevo.x"});
        QVERIFY(set_aside_in(elsewhere).isEmpty());
        for (const fs::path& dir : {elsewhere, _where.dir}) {
            for (const auto& file : fs::directory_iterator(dir)) {
                QVERIFY2(file.path().extension() != ".tmp", file.path().c_str());
            }
        }

        clear_config(_where, _vault);
        QVERIFY(fs::is_symlink(_where.path));
        QVERIFY(!fs::exists(real));
    }
};

QTEST_GUILESS_MAIN(TestStoreHostileFiles)
#include "test_store_hostile_files.moc"
