// Start at login through the XDG autostart entry: the entry's existence is the state, its Exec
// line is the quoted path of the running program, however odd, and turning it off when it is
// not there is no error. The entry is written as the configuration file is: privately,
// atomically, through a link that is the entry.
#include <glib.h>
#include <sys/stat.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "state/startup.h"

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

fs::path entry_path() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "orvanta-sync.desktop";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string exec_line(const std::string& entry) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    }
    return {};
}

// The command line that a desktop reads from the entry's Exec key, as GLib reads it to launch the
// entry: the key file's string unescaping, then the field codes (%% is a literal %, any other
// code stands for something else and is dropped here), then the shell-like splitting.
QStringList exec_argv(const fs::path& entry) {
    GError* error = nullptr;
    GKeyFile* file = g_key_file_new();
    QStringList argv;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
        std::string expanded;
        for (const char* c = exec != nullptr ? exec : ""; *c != '\0'; ++c) {
            if (*c != '%') {
                expanded += *c;
            } else if (c[1] != '\0') {
                if (*++c == '%') expanded += '%';
            }
        }
        g_free(exec);
        gint argc = 0;
        gchar** words = nullptr;
        if (error == nullptr && g_shell_parse_argv(expanded.c_str(), &argc, &words, &error)) {
            for (gint i = 0; i < argc; ++i) argv << QString::fromUtf8(words[i]);
            g_strfreev(words);
        }
    }
    if (error != nullptr) {
        argv << QStringLiteral("error: ") + QString::fromUtf8(error->message);
        g_error_free(error);
    }
    g_key_file_free(file);
    return argv;
}

// What GLib's own loader makes of the entry (GNOME-like sessions start autostart entries
// through it): the path the probe it starts was run from, or what went wrong.
QString launched_by_gio(const fs::path& entry, const fs::path& scratch) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) return QStringLiteral("gio (libglib2.0-bin) is not installed");
    const fs::path mark = scratch / "launched";
    QProcess launch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("STARTUP_PROBE_MARK", QString::fromStdString(mark.string()));
    launch.setProcessEnvironment(environment);
    launch.start(gio, {QStringLiteral("launch"), QString::fromStdString(entry.string())});
    if (!launch.waitForFinished(30000) || launch.exitCode() != 0) {
        return QStringLiteral("gio launch: ") +
               QString::fromLocal8Bit(launch.readAllStandardError());
    }
    // The probe runs on its own once gio has started it.
    for (int waited = 0; waited < 300 && !fs::exists(mark); ++waited) QTest::qWait(50);
    return QString::fromStdString(read_file(mark));
}

}  // namespace

class TestStartupXdg : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() { fs::remove(entry_path()); }

    void off_when_there_is_no_entry() {
        QVERIFY(!PlatformStartupRegistration().is_startup_enabled());
    }

    void turning_on_writes_the_quoted_program_path() {
        PlatformStartupRegistration().set_startup_enabled(true);
        QVERIFY(PlatformStartupRegistration().is_startup_enabled());
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        QCOMPARE(exec_line(read_file(entry_path())), "\"" + self + "\"");
        QCOMPARE(PlatformStartupRegistration::_exe_command(), "\"" + self + "\"");
        const std::string entry = read_file(entry_path());
        QVERIFY(entry.rfind("[Desktop Entry]\n", 0) == 0);
        QVERIFY(entry.find("\nType=Application\n") != std::string::npos);
    }

    void any_entry_counts_as_on_and_turning_off_deletes_it() {
        fs::create_directories(entry_path().parent_path());
        std::ofstream(entry_path()) << "[Desktop Entry]\nExec=\"/elsewhere/orvanta-sync\"\n";
        QVERIFY(PlatformStartupRegistration().is_startup_enabled());
        PlatformStartupRegistration().set_startup_enabled(false);
        QVERIFY(!fs::exists(entry_path()));
        QVERIFY(!PlatformStartupRegistration().is_startup_enabled());
    }

    void turning_off_when_nothing_is_there_succeeds() {
        PlatformStartupRegistration().set_startup_enabled(false);
        QVERIFY(!PlatformStartupRegistration().is_startup_enabled());
    }

    void turning_on_overwrites_an_entry_of_another_location() {
        fs::create_directories(entry_path().parent_path());
        std::ofstream(entry_path()) << "[Desktop Entry]\nExec=\"/elsewhere/orvanta-sync\"\n";
        PlatformStartupRegistration().set_startup_enabled(true);
        QVERIFY(read_file(entry_path()).find("/elsewhere/") == std::string::npos);
    }

    // A copy of the program installed under an odd directory must still be started: the entry
    // is run through the real reader of desktop entries, and must give back exactly its path.
    void odd_paths_survive_the_exec_line_data() {
        QTest::addColumn<QString>("directory");
        QTest::newRow("percent sign") << "50% off";
        QTest::newRow("percent sign before the closing quote") << "al 100%";
        QTest::newRow("percent and equals signs") << "x=50%";
        QTest::newRow("line feed") << "two\nlines";
        QTest::newRow("tab and carriage return") << "a\tb\rc";
        QTest::newRow("shell characters") << "a\"b`c$d\\e";
        QTest::newRow("spaces, apostrophe, accents") << "Programas de José's";
    }
    void odd_paths_survive_the_exec_line() {
        QFETCH(QString, directory);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const fs::path base(scratch.path().toStdString());
        const fs::path program = base / directory.toStdString() / "orvanta-sync";
        fs::create_directories(program.parent_path());
        fs::copy_file(STARTUP_PROBE, program);

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((base / "config").string()));
        probe.setProcessEnvironment(environment);
        probe.start(QString::fromStdString(program.string()), {});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);

        const fs::path entry = base / "config" / "autostart" / "orvanta-sync.desktop";
        const QString program_path = QString::fromStdString(program.string());
        // A path holding % is run through a shell, see launched_by_gio.
        const QStringList argv = exec_argv(entry);
        if (directory.contains(QLatin1Char('%'))) {
            QCOMPARE(argv.size(), 4);
            QCOMPARE(argv.first(), QStringLiteral("/bin/sh"));
            QCOMPARE(argv.last(), program_path);
        } else {
            QCOMPARE(argv, QStringList{program_path});
        }
        QCOMPARE(launched_by_gio(entry, base), program_path);
    }

    // The XDG rule: a relative XDG_CONFIG_HOME is invalid and ignored, here as for the
    // configuration file.
    void a_relative_config_home_is_ignored() {
        const std::string absolute = std::getenv("XDG_CONFIG_HOME");
        const fs::path relative = fs::current_path() / "relative-config";
        fs::remove_all(relative);
        setenv("XDG_CONFIG_HOME", "relative-config", 1);
        PlatformStartupRegistration().set_startup_enabled(true);
        const bool enabled = PlatformStartupRegistration().is_startup_enabled();
        const bool in_home = fs::exists(fs::path(std::getenv("HOME")) / ".config" / "autostart" /
                                        "orvanta-sync.desktop");
        PlatformStartupRegistration().set_startup_enabled(false);
        setenv("XDG_CONFIG_HOME", absolute.c_str(), 1);
        const bool in_relative = fs::exists(relative);
        fs::remove_all(relative);
        QVERIFY(enabled);
        QVERIFY(in_home);
        QVERIFY(!in_relative);
    }

    // The entry is made as a new private file and renamed into place: a link planted at the
    // temporary name is not written through.
    void the_entry_is_written_privately_and_never_through_a_planted_link() {
        fs::create_directories(entry_path().parent_path());
        const fs::path victim = entry_path().parent_path() / "victim";
        std::ofstream(victim) << "keep me";
        fs::path temporary = entry_path();
        temporary += ".tmp";
        fs::create_symlink(victim, temporary);
        PlatformStartupRegistration().set_startup_enabled(true);
        QCOMPARE(read_file(victim), std::string("keep me"));
        QCOMPARE(fs::status(entry_path()).permissions(),
                 fs::perms::owner_read | fs::perms::owner_write);
        QVERIFY(!fs::exists(fs::symlink_status(temporary)));
        fs::remove(victim);
    }

    // An entry that is a link (kept with the user's other settings, say) stays one.
    void an_entry_that_is_a_link_is_written_through_it() {
        fs::create_directories(entry_path().parent_path());
        const fs::path real = entry_path().parent_path() / "kept-elsewhere.desktop";
        std::ofstream(real) << "[Desktop Entry]\nExec=\"/elsewhere/orvanta-sync\"\n";
        fs::create_symlink("kept-elsewhere.desktop", entry_path());
        PlatformStartupRegistration().set_startup_enabled(true);
        QVERIFY(fs::is_symlink(entry_path()));
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        QCOMPARE(exec_line(read_file(real)), "\"" + self + "\"");
        fs::remove(real);
    }

    void a_directory_that_cannot_be_made_is_an_error() {
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        fs::remove_all(config / "autostart");
        std::ofstream(config / "autostart") << "not a directory";
        QVERIFY_THROWS_EXCEPTION(StartupError,
                                 PlatformStartupRegistration().set_startup_enabled(true));
        QVERIFY(!PlatformStartupRegistration().is_startup_enabled());
        fs::remove(config / "autostart");
    }
};

QTEST_GUILESS_MAIN(TestStartupXdg)
#include "test_startup_xdg.moc"
