// Start at login through the XDG autostart entry: the entry's existence is the state, its Exec
// line is the quoted path of the running program, and turning it off when it is not there is
// no error.
#include <QTest>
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

}  // namespace

class TestStartupXdg : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() { fs::remove(entry_path()); }

    void off_when_there_is_no_entry() { QVERIFY(!StartupRegistration::is_startup_enabled()); }

    void turning_on_writes_the_quoted_program_path() {
        StartupRegistration::set_startup_enabled(true);
        QVERIFY(StartupRegistration::is_startup_enabled());
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        QCOMPARE(exec_line(read_file(entry_path())), "\"" + self + "\"");
        QCOMPARE(StartupRegistration::_exe_command(), "\"" + self + "\"");
        const std::string entry = read_file(entry_path());
        QVERIFY(entry.rfind("[Desktop Entry]\n", 0) == 0);
        QVERIFY(entry.find("\nType=Application\n") != std::string::npos);
    }

    void any_entry_counts_as_on_and_turning_off_deletes_it() {
        fs::create_directories(entry_path().parent_path());
        std::ofstream(entry_path()) << "[Desktop Entry]\nExec=\"/elsewhere/orvanta-sync\"\n";
        QVERIFY(StartupRegistration::is_startup_enabled());
        StartupRegistration::set_startup_enabled(false);
        QVERIFY(!fs::exists(entry_path()));
        QVERIFY(!StartupRegistration::is_startup_enabled());
    }

    void turning_off_when_nothing_is_there_succeeds() {
        StartupRegistration::set_startup_enabled(false);
        QVERIFY(!StartupRegistration::is_startup_enabled());
    }

    void turning_on_overwrites_an_entry_of_another_location() {
        fs::create_directories(entry_path().parent_path());
        std::ofstream(entry_path()) << "[Desktop Entry]\nExec=\"/elsewhere/orvanta-sync\"\n";
        StartupRegistration::set_startup_enabled(true);
        QVERIFY(read_file(entry_path()).find("/elsewhere/") == std::string::npos);
    }

    void a_directory_that_cannot_be_made_is_an_error() {
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        fs::remove_all(config / "autostart");
        std::ofstream(config / "autostart") << "not a directory";
        QVERIFY_THROWS_EXCEPTION(StartupError, StartupRegistration::set_startup_enabled(true));
        QVERIFY(!StartupRegistration::is_startup_enabled());
        fs::remove(config / "autostart");
    }
};

QTEST_GUILESS_MAIN(TestStartupXdg)
#include "test_startup_xdg.moc"
