// Real copies of the program started on one configuration: a later start hands over to the
// running copy and ends with code 0, a copy killed with SIGKILL never blocks the next start, two
// starts at the same moment leave exactly one copy, and another configuration runs alongside.
//
// The copies run on the offscreen platform, which reports every raise() of a window on stderr:
// that line shows from outside that the running copy brought its window forward.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/single_instance.h"

namespace orvanta {

namespace {

// One started program, killed at the end of the test if it still runs.
class Copy {
  public:
    explicit Copy(const QString& appdata) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", appdata);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Nothing listens there: the update check fails at once.
        env.insert("ORVANTA_BASE_URL", "http://127.0.0.1:9");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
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

    int raises() {
        _stderr += _process.readAllStandardError();
        return static_cast<int>(_stderr.count("does not support raise()"));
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
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestTwoCopies)
#include "test_two_copies.moc"
