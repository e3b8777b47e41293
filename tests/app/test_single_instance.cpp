// The single-copy guard inside one process: the socket's name, the running copy's answer to a
// hand-over request (and to requests that are not one), and a later claim, made on another
// thread as a second process would make it.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <chrono>
#include <future>
#include <memory>

#include "app/single_instance.h"

namespace orvanta {

namespace {

using Claim = SingleInstance::Claim;

// Claims on a thread of its own, as another process would, so that this thread's event loop can
// answer.
class ElsewhereClaim {
  public:
    explicit ElsewhereClaim(const QString& dir) {
        auto promise = std::make_shared<std::promise<Claim>>();
        _result = promise->get_future();
        _thread.reset(
            QThread::create([dir, promise] { promise->set_value(SingleInstance(dir).claim()); }));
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
        QSKIP("on Windows the lock file stays open without sharing while its copy runs, so "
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

    void without_a_lock_the_socket_still_keeps_one_copy() {
        // Nothing can be created below a regular file, not even by root.
        QTemporaryDir base;
        QFile blocker(base.filePath("not-a-directory"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString dir = base.filePath("not-a-directory/orvanta");

        SingleInstance running(dir);
        QCOMPARE(running.claim(), Claim::first);
        int handed = 0;
        running.on_hand_over([&handed] { ++handed; });
        ElsewhereClaim later(dir);
        QTRY_VERIFY_WITH_TIMEOUT(later.ready(), 15000);
        QCOMPARE(later.get(), Claim::handed_over);
        QCOMPARE(handed, 1);
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestSingleInstance)
#include "test_single_instance.moc"
