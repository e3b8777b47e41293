// Real copies of the program started on one configuration: a later start hands over to the
// running copy and ends with code 0, a copy killed with SIGKILL never blocks the next start, two
// starts at the same moment leave exactly one copy, also when the configuration folder cannot
// be written, another configuration runs alongside, and a start that finds a copy that does not
// answer says so in a message box and ends with code 1.
//
// The copies run on the offscreen platform, which reports every raise() of a window on stderr:
// that line shows from outside that the running copy brought its window forward. The message box
// is looked for on a real X server (Xvfb), where xdotool finds it by its title and answers it.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/single_instance.h"

namespace orvanta {

namespace {

// One started program, killed at the end of the test if it still runs.
class Copy {
  public:
    explicit Copy(const QString& appdata, const QMap<QString, QString>& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", appdata);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Nothing listens there: the update check fails at once.
        env.insert("ORVANTA_BASE_URL", "http://127.0.0.1:9");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
        _process.setProcessEnvironment(env);
        _process.start(QStringLiteral(ORVANTA_PROGRAM), {});
    }

    ~Copy() {
        if (_process.state() != QProcess::NotRunning) kill();
    }

    bool running() const { return _process.state() == QProcess::Running; }
    bool ended_with(int code) {
        return _process.waitForFinished(15000) && _process.exitStatus() == QProcess::NormalExit &&
               _process.exitCode() == code;
    }
    bool finished() const { return _process.state() == QProcess::NotRunning; }
    int exit_code() const { return _process.exitCode(); }
    qint64 pid() const { return _process.processId(); }

    void kill() {
        _process.kill();  // SIGKILL: no chance to clean anything up
        _process.waitForFinished(15000);
    }

    int raises() { return static_cast<int>(errors().count("does not support raise()")); }

    QByteArray errors() {
        _stderr += _process.readAllStandardError();
        return _stderr;
    }

  private:
    QProcess _process;
    QByteArray _stderr;
};

QString config_dir(const QTemporaryDir& appdata) {
    return QDir(appdata.path()).filePath("orvanta");
}

bool holds_lock(const QTemporaryDir& appdata) {
    return QFile::exists(SingleInstance::lock_file_path(config_dir(appdata)));
}

// The lock file names its holder's process id on its first line.
qint64 lock_holder(const QTemporaryDir& appdata) {
    QFile lock(SingleInstance::lock_file_path(config_dir(appdata)));
    if (!lock.open(QIODevice::ReadOnly)) return -1;
    return lock.readLine().trimmed().toLongLong();
}

// An X server of the test's own, ended with the test.
class XServer {
  public:
    XServer() {
        _process.start("Xvfb",
                       {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        if (!_process.waitForStarted(10000)) return;
        for (int waited = 0; waited < 100 && !_process.canReadLine(); ++waited) {
            _process.waitForReadyRead(100);
        }
        const QByteArray number = _process.readLine().trimmed();
        if (!number.isEmpty()) _display = ":" + QString::fromLatin1(number);
    }
    ~XServer() {
        _process.kill();
        _process.waitForFinished(5000);
    }

    QString display() const { return _display; }

    // xdotool on this display; its standard output.
    QByteArray xdotool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", _display);
        tool.setProcessEnvironment(env);
        tool.start("xdotool", arguments);
        tool.waitForFinished(10000);
        return tool.readAllStandardOutput().trimmed();
    }

  private:
    QProcess _process;
    QString _display;
};

// A running copy that hangs: it holds the lock and takes connections but never answers them.
struct SilentCopy {
    QLockFile lock;
    QLocalServer server;
    std::vector<std::unique_ptr<QLocalSocket>> connections;

    explicit SilentCopy(const QString& dir) : lock(SingleInstance::lock_file_path(dir)) {
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                connections.emplace_back(socket);
            }
        });
    }
    bool start(const QString& dir) {
        return lock.tryLock(0) && server.listen(SingleInstance::server_name(dir));
    }
};

}  // namespace

class TestTwoCopies : public QObject {
    Q_OBJECT

  private slots:
    void a_second_start_hands_over_and_ends() {
        QTemporaryDir appdata;
        Copy first(appdata.path());
        QTRY_VERIFY_WITH_TIMEOUT(holds_lock(appdata), 15000);
        QCOMPARE(first.raises(), 0);

        Copy second(appdata.path());
        QVERIFY(second.ended_with(0));
        QTRY_COMPARE_WITH_TIMEOUT(first.raises(), 1, 10000);
        QVERIFY(first.running());

        Copy third(appdata.path());
        QVERIFY(third.ended_with(0));
        QTRY_COMPARE_WITH_TIMEOUT(first.raises(), 2, 10000);
        QVERIFY(first.running());
    }

    void a_copy_killed_with_sigkill_does_not_block_the_next_start() {
        QTemporaryDir appdata;
        auto killed = std::make_unique<Copy>(appdata.path());
        QTRY_VERIFY_WITH_TIMEOUT(holds_lock(appdata), 15000);
        // Wait until it answers, so that its socket exists too.
        QVERIFY(Copy(appdata.path()).ended_with(0));
        const qint64 killed_pid = killed->pid();
        QCOMPARE(lock_holder(appdata), killed_pid);
        killed->kill();
        QCOMPARE(lock_holder(appdata), killed_pid);
        const QString socket = SingleInstance::server_name(config_dir(appdata));
        if (QDir::isAbsolutePath(socket)) QVERIFY(QFile::exists(socket));

        Copy next(appdata.path());
        QTRY_COMPARE_WITH_TIMEOUT(lock_holder(appdata), next.pid(), 15000);
        Copy after(appdata.path());
        QVERIFY(after.ended_with(0));
        QVERIFY(next.running());
        QTRY_COMPARE_WITH_TIMEOUT(next.raises(), 1, 10000);
    }

    void two_starts_at_the_same_moment_leave_one_copy() {
        QTemporaryDir appdata;
        // After the first round each pair starts on the lock and socket of a killed copy.
        for (int round = 0; round < 3; ++round) {
            Copy one(appdata.path());
            Copy two(appdata.path());
            QTRY_VERIFY_WITH_TIMEOUT(one.finished() || two.finished(), 20000);
            Copy& ended = one.finished() ? one : two;
            Copy& left = one.finished() ? two : one;
            QCOMPARE(ended.exit_code(), 0);
            QVERIFY2(left.running(), qPrintable(QString("round %1").arg(round)));
            QTRY_COMPARE_WITH_TIMEOUT(left.raises(), 1, 10000);
            left.kill();
        }
    }

    void another_configuration_runs_alongside() {
        QTemporaryDir appdata;
        QTemporaryDir other_appdata;
        Copy first(appdata.path());
        QTRY_VERIFY_WITH_TIMEOUT(holds_lock(appdata), 15000);
        Copy other(other_appdata.path());
        QTRY_VERIFY_WITH_TIMEOUT(holds_lock(other_appdata), 15000);
        QVERIFY(first.running());
        QVERIFY(other.running());

        QVERIFY(Copy(other_appdata.path()).ended_with(0));
        QTRY_COMPARE_WITH_TIMEOUT(other.raises(), 1, 10000);
        QCOMPARE(first.raises(), 0);
        QVERIFY(first.running());
    }

    void starts_on_a_folder_that_cannot_be_written_leave_one_copy_data() {
        QTest::addColumn<bool>("read_only");
        // Root writes to any folder; nothing, not even root, creates a folder below a file.
        if (::geteuid() != 0) QTest::newRow("a read-only folder") << true;
        QTest::newRow("a folder that cannot be made") << false;
    }

    void starts_on_a_folder_that_cannot_be_written_leave_one_copy() {
        QFETCH(bool, read_only);
        QTemporaryDir base;
        QString appdata = base.filePath("appdata");
        if (read_only) {
            QVERIFY(QDir().mkpath(appdata + "/orvanta"));
            QVERIFY(::chmod(QFile::encodeName(appdata + "/orvanta").constData(), 0555) == 0);
        } else {
            QFile file(appdata);  // APPDATA names a file: no orvanta folder can be made in it
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        constexpr int COPIES = 4;
        // After the first round the copies start on the lock and socket of a killed one.
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<Copy>> copies;
            for (int i = 0; i < COPIES; ++i) copies.push_back(std::make_unique<Copy>(appdata));
            const auto ended = [&copies] {
                return std::count_if(copies.begin(), copies.end(),
                                     [](const auto& copy) { return copy->finished(); });
            };
            // A second copy that took itself for the first would run on: only one may be left.
            QTRY_VERIFY2_WITH_TIMEOUT(
                ended() == COPIES - 1,
                qPrintable(
                    QString("round %1: %2 of %3 copies ended").arg(round).arg(ended()).arg(COPIES)),
                30000);
            for (const auto& copy : copies) {
                if (copy->finished()) {
                    QCOMPARE(copy->exit_code(), 0);
                } else {
                    QVERIFY(copy->running());
                    // Requests that came before its window existed bring it forward once.
                    QTRY_VERIFY_WITH_TIMEOUT(copy->raises() >= 1, 10000);
                    copy->kill();
                }
            }
        }
        if (read_only) {
            // No lock, no socket was ever made there.
            QCOMPARE(QDir(appdata + "/orvanta").entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                     QStringList());
        }
    }

    void a_start_that_cannot_reach_the_running_copy_says_so() {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty()) {
            QSKIP("needs Xvfb and xdotool (scripts/deps installs them)");
        }
        QTemporaryDir appdata;
        SilentCopy hung(config_dir(appdata));
        QVERIFY(hung.start(config_dir(appdata)));
        XServer x;
        QVERIFY(!x.display().isEmpty());

        Copy start(appdata.path(), {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.display()}});
        // It waits its hand-over budget for an answer, then asks the user to act.
        QByteArray box;
        QTRY_VERIFY_WITH_TIMEOUT(
            start.finished() ||
                !(box = x.xdotool({"search", "--onlyvisible", "--name", "^Orvanta sync$"}))
                     .isEmpty(),
            40000);
        QVERIFY2(start.running(), qPrintable("the start ended without showing anything: " +
                                             QString::fromUtf8(start.errors())));
        QVERIFY(!box.isEmpty());
        QVERIFY(!hung.connections.empty());
        const QString notice = QString::fromUtf8(start.errors());
        QVERIFY2(notice.contains("Orvanta sync ya se está ejecutando, pero no responde."),
                 qPrintable(notice));
        // The box stays until it is answered; then the start ends, with code 1.
        QTest::qWait(1000);
        QVERIFY(start.running());
        const QString window = QString::fromLatin1(box.split('\n').first());
        x.xdotool({"windowfocus", "--sync", window});
        x.xdotool({"key", "--clearmodifiers", "Return"});
        QVERIFY(start.ended_with(1));
        // The running copy keeps its lock.
        QVERIFY(QFile::exists(SingleInstance::lock_file_path(config_dir(appdata))));
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestTwoCopies)
#include "test_two_copies.moc"
