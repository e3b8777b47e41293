// The single-copy guard inside one process: the socket's and the lock's names and place, the
// running copy's answer to a hand-over request (and to requests that are not one), a later claim,
// made on another thread as a second process would make it, a lock left with this process's own
// id, and what a start says when the running copy does not answer.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/single_instance.h"

Q_DECLARE_METATYPE(orvanta::SingleInstance::Claim)

namespace orvanta {

namespace {

using Claim = SingleInstance::Claim;

// Claims on a thread of its own, as another process would, so that this thread's event loop can
// answer.
class ElsewhereClaim {
  public:
    explicit ElsewhereClaim(const QString& dir, SingleInstance::ForegroundGrant grant = {}) {
        auto promise = std::make_shared<std::promise<Claim>>();
        _result = promise->get_future();
        _thread.reset(QThread::create([dir, grant = std::move(grant), promise] {
            promise->set_value(grant ? SingleInstance(dir, grant).claim()
                                     : SingleInstance(dir).claim());
        }));
        _thread->start();
    }
    ~ElsewhereClaim() { _thread->wait(); }

    bool ready() const {
        return _result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    Claim get() { return _result.get(); }

  private:
    std::unique_ptr<QThread> _thread;
    std::future<Claim> _result;
};

// A client that says `request` and collects what comes back until the server hangs up.
struct Client {
    QLocalSocket socket;
    QByteArray answer;
    bool closed = false;

    Client(const QString& name, const QByteArray& request) {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { answer += socket.readAll(); });
        QObject::connect(&socket, &QLocalSocket::disconnected, [this] {
            answer += socket.readAll();
            closed = true;
        });
        socket.connectToServer(name);
        socket.write(request);
    }
};

// The first line of a lock file: its holder's process id.
qint64 lock_holder(const QString& dir) {
    QFile lock(SingleInstance::lock_file_path(dir));
    if (!lock.open(QIODevice::ReadOnly)) return -1;
    return lock.readLine().trimmed().toLongLong();
}

// What a copy of this very process leaves behind when it is killed while holding the lock: the
// lock file as QLockFile writes it (this id, program name, host), with no holder.
bool leave_lock_of_this_process(const QString& dir) {
    QTemporaryDir scratch;
    QLockFile model(scratch.filePath("model.lock"));
    if (!model.tryLock(0)) return false;
    QFile written(scratch.filePath("model.lock"));
    if (!written.open(QIODevice::ReadOnly)) return false;
    const QByteArray content = written.readAll();
    written.close();
    model.unlock();
    QFile left(SingleInstance::lock_file_path(dir));
    return left.open(QIODevice::WriteOnly) && left.write(content) == content.size();
}

// Sets an environment variable (unsets it, for a null value) for as long as it lives.
class Variable {
  public:
    Variable(const char* name, const QByteArray& value) : _name(name), _saved(qgetenv(name)) {
        set(value);
    }
    ~Variable() { set(_saved); }

  private:
    void set(const QByteArray& value) {
        if (value.isNull()) {
            qunsetenv(_name);
        } else {
            qputenv(_name, value);
        }
    }
    const char* _name;
    QByteArray _saved;
};

// Steps seen from two threads, in order.
class Steps {
  public:
    void add(const QString& step) {
        const std::lock_guard<std::mutex> hold(_mutex);
        _steps.push_back(step);
    }
    std::vector<QString> seen() {
        const std::lock_guard<std::mutex> hold(_mutex);
        return _steps;
    }

  private:
    std::mutex _mutex;
    std::vector<QString> _steps;
};

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

  private slots:
    void the_name_follows_the_directory_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("same directory") << "a"
                                        << "a" << true;
        QTest::newRow("trailing slash") << "a"
                                        << "a/" << true;
        QTest::newRow("dot-dot on the way") << "a"
                                            << "b/../a" << true;
#ifndef _WIN32
        // Windows resolves no symbolic link in a canonical path; such a configuration path is
        // rare there.
        QTest::newRow("through a link") << "a"
                                        << "link-to-a" << true;
#endif
        QTest::newRow("another directory") << "a"
                                           << "b" << false;
    }

    void the_name_follows_the_directory() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        QTemporaryDir base;
        QDir(base.path()).mkpath("a");
        QDir(base.path()).mkpath("b");
        QVERIFY(QFile::link(base.filePath("a"), base.filePath("link-to-a")));
        const QString one = SingleInstance::server_name(base.filePath(first));
        const QString two = SingleInstance::server_name(base.filePath(second));
        QCOMPARE(one == two, same);
        const QString lock = SingleInstance::lock_file_path(base.filePath(first));
        QCOMPARE(lock == SingleInstance::lock_file_path(base.filePath(second)), same);
        // Not beside the configuration, which may be read-only.
        QVERIFY(!lock.startsWith(base.path()));
        // A directory not made yet gets the name it will have once it is made.
        const QString later = base.filePath("c/orvanta");
        const QString before = SingleInstance::server_name(later);
        const QString lock_before = SingleInstance::lock_file_path(later);
        QVERIFY(QDir().mkpath(later));
        QCOMPARE(SingleInstance::server_name(later), before);
        QCOMPARE(SingleInstance::lock_file_path(later), lock_before);
        // A socket path longer than sun_path cannot be listened on.
        QVERIFY(one.toUtf8().size() < 100);
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty()) QVERIFY(one.startsWith(runtime + "/"));
    }

    void a_hand_over_reaches_the_handler_and_is_answered() {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::first);
        QVERIFY(QFile::exists(SingleInstance::lock_file_path(dir.path())));
        int handed = 0;
        running.on_hand_over([&handed] { ++handed; });

        Client client(SingleInstance::server_name(dir.path()), "open\n");
        QTRY_VERIFY(client.closed);
        QCOMPARE(client.answer, QByteArray("ok\n"));
        QCOMPARE(handed, 1);
    }

    void a_hand_over_before_the_window_exists_is_carried_out_later() {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::first);
        const QString name = SingleInstance::server_name(dir.path());
        Client early(name, "open\n");
        Client twice(name, "open\n");
        QTRY_VERIFY(early.closed && twice.closed);
        QCOMPARE(early.answer, QByteArray("ok\n"));
        QCOMPARE(twice.answer, QByteArray("ok\n"));

        int handed = 0;
        running.on_hand_over([&handed] { ++handed; });
        QCOMPARE(handed, 0);  // from the event loop, once the window has been shown
        QTRY_COMPARE(handed, 1);
        Client later(name, "open\n");
        QTRY_VERIFY(later.closed);
        QCOMPARE(handed, 2);
    }

    void anything_but_a_hand_over_is_refused_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("another word") << QByteArray("quit\n");
        QTest::newRow("an empty line") << QByteArray("\n");
        QTest::newRow("a long line") << QByteArray(500, 'x').append('\n');
        QTest::newRow("endless text") << QByteArray(4096, 'o');
        QTest::newRow("open, then more on the line") << QByteArray("open now\n");
    }

    void anything_but_a_hand_over_is_refused() {
        QFETCH(QByteArray, request);
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::first);
        int handed = 0;
        running.on_hand_over([&handed] { ++handed; });
        const QString name = SingleInstance::server_name(dir.path());

        Client bad(name, request);
        QTRY_VERIFY(bad.closed);
        QCOMPARE(bad.answer, QByteArray());
        QCOMPARE(handed, 0);
        // The running copy still answers the next start.
        Client good(name, "open\n");
        QTRY_VERIFY(good.closed);
        QCOMPARE(good.answer, QByteArray("ok\n"));
        QCOMPARE(handed, 1);
    }

    void a_later_claim_hands_over_to_the_running_copy() {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::first);
        int handed = 0;
        running.on_hand_over([&handed] { ++handed; });

        ElsewhereClaim later(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(later.ready(), 15000);
        QCOMPARE(later.get(), Claim::handed_over);
        QCOMPARE(handed, 1);
    }

    void a_long_running_copy_keeps_its_lock() {
#ifdef _WIN32
        QSKIP(
            "on Windows the lock file stays open without sharing while its copy runs, so "
            "neither its age nor its contents can be changed from outside");
#endif
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::first);
        int handed = 0;
        running.on_hand_over([&handed] { ++handed; });
        // A lock file's age says nothing about its holder, which is alive.
        QFile lock(SingleInstance::lock_file_path(dir.path()));
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-3),
                                 QFileDevice::FileModificationTime));
        lock.close();

        ElsewhereClaim later(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(later.ready(), 15000);
        QCOMPARE(later.get(), Claim::handed_over);
        QCOMPARE(handed, 1);
    }

    void a_copy_that_ends_without_answering_is_not_handed_over_to() {
        QTemporaryDir dir;
        const QString name = SingleInstance::server_name(dir.path());
        // A running copy in the middle of quitting: it holds the lock, accepts the connection
        // and goes away without an answer.
        QLockFile held(SingleInstance::lock_file_path(dir.path()));
        QVERIFY(held.tryLock(0));
        QLocalServer ending;
        QVERIFY(ending.listen(name));
        connect(&ending, &QLocalServer::newConnection, &ending, [&] {
            delete ending.nextPendingConnection();
            ending.close();
            held.unlock();
        });

        ElsewhereClaim later(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(later.ready(), 15000);
        QCOMPARE(later.get(), Claim::first);
    }

    void a_released_copy_lets_the_next_claim_be_first() {
        QTemporaryDir dir;
        auto running = std::make_unique<SingleInstance>(dir.path());
        QCOMPARE(running->claim(), Claim::first);
        running->release();
        QVERIFY(!QFile::exists(SingleInstance::lock_file_path(dir.path())));

        SingleInstance next(dir.path());
        QCOMPARE(next.claim(), Claim::first);
        int handed = 0;
        next.on_hand_over([&handed] { ++handed; });
        ElsewhereClaim after(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(after.ready(), 15000);
        QCOMPARE(after.get(), Claim::handed_over);
        QCOMPARE(handed, 1);
    }

    void a_configuration_folder_that_cannot_be_made_still_gets_a_lock() {
        // Nothing can be created below a regular file, not even by root.
        QTemporaryDir base;
        QFile blocker(base.filePath("not-a-directory"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString dir = base.filePath("not-a-directory/orvanta");

        SingleInstance running(dir);
        QCOMPARE(running.claim(), Claim::first);
        QCOMPARE(lock_holder(dir), QCoreApplication::applicationPid());
        int handed = 0;
        running.on_hand_over([&handed] { ++handed; });
        ElsewhereClaim later(dir);
        QTRY_VERIFY_WITH_TIMEOUT(later.ready(), 15000);
        QCOMPARE(later.get(), Claim::handed_over);
        QCOMPARE(handed, 1);
    }

    void the_private_folder_is_this_users_data() {
        QTest::addColumn<QString>("runtime");  // "-": unset; "other": another user's folder
        QTest::addColumn<bool>("in_runtime");
#ifdef _WIN32
        QSKIP("Windows keeps the lock in %LOCALAPPDATA%\\Orvanta (the next test)");
#else
        QTest::newRow("the runtime folder") << "mine" << true;
        QTest::newRow("no runtime folder") << "-" << false;
        QTest::newRow("a relative runtime folder") << "relative" << false;
        QTest::newRow("a runtime folder others may write to") << "open" << false;
        QTest::newRow("no runtime folder, a fallback folder opened up") << "-, open" << false;
        if (::geteuid() == 0) QTest::newRow("another user's runtime folder") << "other" << false;
#endif
    }

    void the_private_folder_is_this_users() {
#ifndef _WIN32
        QFETCH(QString, runtime);
        QFETCH(bool, in_runtime);
        QTemporaryDir base;
        QTemporaryDir config;
        // The fallback folder is made under a temporary directory of this test's.
        const Variable tmpdir("TMPDIR", QFile::encodeName(base.filePath("tmp")));
        QVERIFY(QDir().mkpath(base.filePath("tmp")));
        const QString mine = base.filePath("run");
        QVERIFY(QDir().mkpath(mine));
        QVERIFY(::chmod(QFile::encodeName(mine).constData(), 0700) == 0);
        QByteArray value = QFile::encodeName(mine);
        if (runtime.startsWith("-")) {
            value = QByteArray();
            if (runtime == "-, open") {
                const QString earlier =
                    QDir(base.filePath("tmp")).filePath(QString("orvanta-sync-%1").arg(::getuid()));
                QVERIFY(QDir().mkpath(earlier));
                QVERIFY(::chmod(QFile::encodeName(earlier).constData(), 0755) == 0);
            }
        } else if (runtime == "relative") {
            value = "run";
        } else if (runtime == "open") {
            QVERIFY(::chmod(QFile::encodeName(mine).constData(), 0777) == 0);
        } else if (runtime == "other") {
            QVERIFY(::chown(QFile::encodeName(mine).constData(), 65534, 65534) == 0);
        }
        const Variable xdg_runtime_dir("XDG_RUNTIME_DIR", value);
        const QString folder = QFileInfo(SingleInstance::lock_file_path(config.path())).path();
        QCOMPARE(QFileInfo(SingleInstance::server_name(config.path())).path(), folder);
        if (in_runtime) {
            QCOMPARE(folder, mine);
            return;
        }
        // Otherwise a folder of this user's under the temporary directory, closed to others.
        QCOMPARE(QFileInfo(folder).path(), QDir::tempPath());
        struct stat info {};
        QVERIFY(::lstat(QFile::encodeName(folder).constData(), &info) == 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, ::getuid());
        QCOMPARE(info.st_mode & 0777, 0700u);
#endif
    }

    void on_windows_the_lock_is_in_local_app_data() {
#ifndef _WIN32
        QSKIP("Linux keeps the lock in the runtime folder (the test above)");
#else
        QTemporaryDir config;
        const QString local = qEnvironmentVariable("LOCALAPPDATA");
        QVERIFY(!local.isEmpty());
        const QString folder = QFileInfo(SingleInstance::lock_file_path(config.path())).path();
        QCOMPARE(QDir(folder).canonicalPath(),
                 QDir(QDir(local).filePath("Orvanta")).canonicalPath());
#endif
    }

    void a_lock_naming_this_process_is_stale() {
        // A copy killed while holding the lock, whose process id the system has given out
        // again, to this very start: Windows reuses ids soon, and under Wine the first program
        // of a session always gets the same one.
        QTemporaryDir dir;
        QVERIFY(leave_lock_of_this_process(dir.path()));
        QCOMPARE(lock_holder(dir.path()), QCoreApplication::applicationPid());

        SingleInstance running(dir.path());
        QElapsedTimer took;
        took.start();
        QCOMPARE(running.claim(), Claim::first);
        // Taken over at once, not after waiting the whole hand-over budget for an answer.
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        int handed = 0;
        running.on_hand_over([&handed] { ++handed; });
        // The lock is really held again, and the next start hands over.
        ElsewhereClaim later(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(later.ready(), 15000);
        QCOMPARE(later.get(), Claim::handed_over);
        QCOMPARE(handed, 1);
    }

    void a_copy_that_never_answers_is_unreachable() {
        // A running copy that hangs: it holds the lock (under this process's id, so its lock is
        // not taken for one left behind) and accepts connections but never answers.
        QTemporaryDir dir;
        QLockFile held(SingleInstance::lock_file_path(dir.path()));
        QVERIFY(held.tryLock(0));
        QLocalServer silent;
        QVERIFY(silent.listen(SingleInstance::server_name(dir.path())));
        std::vector<std::unique_ptr<QLocalSocket>> kept;
        connect(&silent, &QLocalServer::newConnection, &silent, [&] {
            while (QLocalSocket* socket = silent.nextPendingConnection()) kept.emplace_back(socket);
        });

        ElsewhereClaim later(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(later.ready(), 20000);
        QCOMPARE(later.get(), Claim::unreachable);
        QVERIFY(!kept.empty());
        QVERIFY(QFile::exists(SingleInstance::lock_file_path(dir.path())));
    }

    void the_running_copy_may_take_the_foreground() {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::first);
        Steps steps;
        running.on_hand_over([&steps] { steps.add("hand-over"); });

        ElsewhereClaim later(dir.path(),
                             [&steps](std::int64_t pid) { steps.add(QString::number(pid)); });
        QTRY_VERIFY_WITH_TIMEOUT(later.ready(), 15000);
        QCOMPARE(later.get(), Claim::handed_over);
        // The running copy's id, from its lock, before it was asked for its window.
        const std::vector<QString> expected = {QString::number(QCoreApplication::applicationPid()),
                                               "hand-over"};
        QCOMPARE(steps.seen(), expected);
    }

    void every_end_of_a_start_is_explained_data() {
        QTest::addColumn<Claim>("claim");
        QTest::addColumn<bool>("run");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<bool>("notice");
        QTest::newRow("first") << Claim::first << true << 0 << false;
        // The running copy's window comes forward: that is the answer the user sees.
        QTest::newRow("handed over") << Claim::handed_over << false << 0 << false;
        QTest::newRow("unreachable") << Claim::unreachable << false << 1 << true;
    }

    void every_end_of_a_start_is_explained() {
        QFETCH(Claim, claim);
        QFETCH(bool, run);
        QFETCH(int, exit_code);
        QFETCH(bool, notice);
        const SingleInstance::Outcome outcome = SingleInstance::outcome_of(claim);
        QCOMPARE(outcome.run, run);
        QCOMPARE(outcome.exit_code, exit_code);
        QCOMPARE(!outcome.notice.isEmpty(), notice);
        if (!notice) return;
        QCOMPARE(SingleInstance::notice_title(), QString("Orvanta sync"));
        QVERIFY(
            outcome.notice.startsWith("Orvanta sync ya se está ejecutando, pero no responde. "));
        QVERIFY(outcome.notice.endsWith("o vuelve a intentarlo en unos segundos."));
#ifdef _WIN32
        QVERIFY(outcome.notice.contains("administrador de tareas"));
#else
        QVERIFY(!outcome.notice.contains("administrador de tareas"));
#endif
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestSingleInstance)
#include "test_single_instance.moc"
