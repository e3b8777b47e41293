// A dashboard started before its keyring: a real gnome-keyring daemon that is not on the session
// bus at start (as a password manager that starts after the program at login) and a keyring
// locked and unlocked while the program runs. The tokens come back without a restart and without
// a click, through the real vault and the real keyring watch; the retry timer is kept out of it.
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/memory_services.h"
#include "state/subdomain_store.h"
#include "state/token_vault.h"
#include "views/dashboard_view.h"
#include "views/desktop_services.h"
#include "views/keyring_watch.h"

using namespace orvanta;

namespace {

constexpr int WAIT_MS = 15000;  // generous bound for a daemon's start or a round of calls
// What users are promised is a minute; the watch answers in well under this.
constexpr int RETURN_LIMIT_MS = 10000;

QByteArray read_line(QProcess& process) {
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(WAIT_MS)) return {};
    }
    return process.readLine().trimmed();
}

// A private session bus without service files, and a gnome-keyring daemon on it that the test
// starts, stops and starts again over the same keyring files.
class LateKeyring {
  public:
    QString start_bus() {
        if (!_dir.isValid()) return QStringLiteral("no temporary directory");
        _bus.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=" ORVANTA_TEST_SUPPORT_DIR "/session-bus.conf"),
                    QStringLiteral("--address=unix:path=") + _dir.filePath(QStringLiteral("bus")),
                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        const QByteArray address = read_line(_bus);
        if (address.isEmpty()) return QStringLiteral("dbus-daemon did not start");
        // Read once, when Qt and libsecret first reach for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        _write_plain_login_keyring();
        return {};
    }

    bool start_daemon() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), _dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.filePath(QStringLiteral("run")));
        _daemon.setProcessEnvironment(environment);
        _daemon.setStandardOutputFile(QProcess::nullDevice());
        _daemon.setStandardErrorFile(QProcess::nullDevice());
        _daemon.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--start"), QStringLiteral("--foreground"),
                       QStringLiteral("--components=secrets")});
        if (!_daemon.waitForStarted(WAIT_MS)) return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < WAIT_MS) {
            if (name_owned()) return true;
            QTest::qWait(50);
        }
        return false;
    }

    void stop_daemon() {
        _daemon.terminate();
        _daemon.waitForFinished(WAIT_MS);
    }

    static bool name_owned() {
        return gdbus({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.DBus"),
                      QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/DBus"),
                      QStringLiteral("--method"),
                      QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                      QStringLiteral("org.freedesktop.secrets")})
            .contains("true");
    }

    // Locking needs no prompt.
    static bool lock_login() {
        return gdbus({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.secrets"),
                      QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/secrets"),
                      QStringLiteral("--method"),
                      QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                      QStringLiteral("['/org/freedesktop/secrets/collection/login']")})
            .contains("login");
    }

    // Unlocking without a prompt: gnome-keyring's own interface for it, given the keyring's
    // (empty) password over a plain session of the same connection.
    static bool unlock_login() {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ORVANTA_TEST_SUPPORT_DIR "/unlock_login_keyring.py")});
        return python.waitForFinished(WAIT_MS) && python.exitCode() == 0;
    }

    ~LateKeyring() {
        stop_daemon();
        _bus.terminate();
        _bus.waitForFinished(WAIT_MS);
    }

  private:
    static QByteArray gdbus(QStringList arguments) {
        QProcess call;
        arguments.prepend(QStringLiteral("--session"));
        arguments.prepend(QStringLiteral("call"));
        call.start(QStringLiteral("gdbus"), arguments);
        call.waitForFinished(WAIT_MS);
        return call.readAllStandardOutput();
    }

    void _write_plain_login_keyring() {
        QDir(_dir.path()).mkpath(QStringLiteral("data/keyrings"));
        QDir(_dir.path()).mkpath(QStringLiteral("run"));
        QFile keyring(_dir.filePath(QStringLiteral("data/keyrings/login.keyring")));
        keyring.open(QIODevice::WriteOnly);
        keyring.write(
            "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\n"
            "lock-after=false\n");
        QFile fallback(_dir.filePath(QStringLiteral("data/keyrings/default")));
        fallback.open(QIODevice::WriteOnly);
        fallback.write("login");
    }

    QTemporaryDir _dir;
    QProcess _bus;
    QProcess _daemon;
};

// The update calls that reached "the service", by token.
class RecordedCalls {
  public:
    SyncEngine::Call call() {
        return [state = _state](const std::string& token) {
            std::lock_guard lock(state->mutex);
            state->tokens.push_back(token);
            return SyncOutcome{true, "IP actualizada — 203.0.113.7"};
        };
    }
    int calls_for(const std::string& token) const {
        std::lock_guard lock(_state->mutex);
        return static_cast<int>(std::count(_state->tokens.begin(), _state->tokens.end(), token));
    }

  private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> tokens;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

QString status_text(QWidget& view, const QString& fqdn) {
    for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("row"))) {
        if (row->property("fqdn").toString() != fqdn) continue;
        auto* label = row->findChild<QLabel*>(QStringLiteral("status_label"));
        return label ? label->text() : QString();
    }
    return QStringLiteral("<no row>");
}

}  // namespace

class TestKeyringComesLate : public QObject {
    Q_OBJECT

    LateKeyring _keyring;
    QWidget _window;

    // A dashboard on the list as the program reads it at start: without asking the keyring.
    std::unique_ptr<DashboardView> _dashboard(SubdomainList& list, RecordedCalls& calls,
                                              std::shared_ptr<std::atomic<int>> rounds) {
        list = load_config_without_vault();
        DashboardServices services;
        services.sync = std::make_shared<CallSync>(calls.call(), std::chrono::hours(1));
        services.storage = std::make_shared<MemoryStorage>();
        services.startup = std::make_shared<MemoryStartup>();
        // Only the keyring watch can bring the token back within the test's time.
        services.tokens = std::make_shared<RecoveringTokens>(
            [rounds](const std::vector<nlohmann::ordered_json>& stored, Unlock unlock) {
                ++*rounds;
                return recover_sealed_tokens(stored, unlock);
            },
            make_keyring_watch, std::chrono::hours(1));
        auto view = std::make_unique<DashboardView>(
            &_window, list, [] {}, [] {}, services);
        view->show();
        return view;
    }

  private slots:
    void initTestCase() {
        const QString failed = _keyring.start_bus();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // The list saved in an earlier session, its token in the keyring.
        QVERIFY(_keyring.start_daemon());
        save_config({SubdomainEntry::create("casa", "casa.orvanta.test", "tok-casa")});
        _keyring.stop_daemon();
        QTRY_VERIFY(!LateKeyring::name_owned());
    }

    // A keyring daemon comes after the program: it is asked at once, without prompting; it loads
    // its keyring locked, and the unlock that follows (as a desktop's login does) brings the
    // token.
    void a_keyring_that_starts_after_the_program() {
        SubdomainList list;
        RecordedCalls calls;
        auto rounds = std::make_shared<std::atomic<int>>(0);
        auto view = _dashboard(list, calls, rounds);
        QTRY_COMPARE_WITH_TIMEOUT(status_text(*view, "casa.orvanta.test"),
                                  QString::fromUtf8(token_unreadable_text()), WAIT_MS);
        QCOMPARE(rounds->load(), 1);

        QVERIFY(_keyring.start_daemon());
        QTRY_COMPARE_WITH_TIMEOUT(rounds->load(), 2, RETURN_LIMIT_MS);
        QTest::qWait(300);
        QCOMPARE(calls.calls_for("tok-casa"), 0);

        QVERIFY(LateKeyring::unlock_login());
        QTRY_COMPARE_WITH_TIMEOUT(calls.calls_for("tok-casa"), 1, RETURN_LIMIT_MS);
        QTRY_VERIFY(status_text(*view, "casa.orvanta.test")
                        .startsWith(QStringLiteral("IP actualizada — 203.0.113.7 — ")));
        QVERIFY(list.at(0).token_recovered());
    }

    void a_keyring_locked_and_unlocked_while_the_program_runs() {
        QVERIFY(LateKeyring::name_owned() || _keyring.start_daemon());
        QVERIFY(LateKeyring::lock_login());
        SubdomainList list;
        RecordedCalls calls;
        auto rounds = std::make_shared<std::atomic<int>>(0);
        auto view = _dashboard(list, calls, rounds);
        QTRY_COMPARE_WITH_TIMEOUT(status_text(*view, "casa.orvanta.test"),
                                  QString::fromUtf8(token_unreadable_text()), WAIT_MS);
        QTest::qWait(500);
        QCOMPARE(calls.calls_for("tok-casa"), 0);

        QVERIFY(LateKeyring::unlock_login());
        QTRY_COMPARE_WITH_TIMEOUT(calls.calls_for("tok-casa"), 1, RETURN_LIMIT_MS);
    }
};

QTEST_MAIN(TestKeyringComesLate)
#include "test_keyring_comes_late.moc"
