#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <utility>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace orvanta {

namespace {

// How long a start keeps trying to reach the running copy: covers a copy that was started at
// the same moment and has taken the lock but is not listening yet.
constexpr int HAND_OVER_BUDGET_MS = 10000;
constexpr int CONNECT_WAIT_MS = 1000;
constexpr int RETRY_PAUSE_MS = 100;
// A connection that says nothing useful is not kept open longer than this.
constexpr int REQUEST_WAIT_MS = 5000;
constexpr qint64 MAX_REQUEST_BYTES = 64;
// sun_path holds 108 bytes on Linux, fewer elsewhere.
constexpr int MAX_SOCKET_PATH = 100;

const QByteArray OPEN_REQUEST = QByteArrayLiteral("open\n");
const QByteArray OPEN_ANSWER = QByteArrayLiteral("ok\n");

#if defined(Q_OS_UNIX)
QByteArray user_key() {
    return QByteArray::number(static_cast<qulonglong>(::getuid()));
}

// The per-user runtime directory only its owner can enter; without one, Qt's temporary directory.
QString socket_place(const QString& name) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || !QFileInfo(runtime).isDir()) {
        return name;
    }
    const QString path = QDir(runtime).filePath(name);
    return path.toUtf8().size() < MAX_SOCKET_PATH ? path : name;
}
#else
QByteArray user_key() {
    return (qEnvironmentVariable("USERDOMAIN") + u'\\' + qEnvironmentVariable("USERNAME")).toUtf8();
}

// A pipe name: Qt puts it under \\.\pipe\.
QString socket_place(const QString& name) {
    return name;
}
#endif

QString canonical_dir(const QString& dir) {
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(dir).absolutePath()) : canonical;
}

enum class Answer { acknowledged, nobody, silent };

Answer ask_running_copy(const QString& name, const QDeadlineTimer& deadline) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(CONNECT_WAIT_MS)) return Answer::nobody;
    socket.write(OPEN_REQUEST);
    if (!socket.waitForBytesWritten(CONNECT_WAIT_MS)) return Answer::silent;
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > MAX_REQUEST_BYTES) return Answer::silent;
        const int left = static_cast<int>(deadline.remainingTime());
        if (left <= 0 || !socket.waitForReadyRead(left)) return Answer::silent;
    }
    return socket.readLine(MAX_REQUEST_BYTES) == OPEN_ANSWER ? Answer::acknowledged
                                                             : Answer::silent;
}

}  // namespace

SingleInstance::SingleInstance(QString config_dir, QObject* parent)
    : QObject(parent), _dir(std::move(config_dir)) {}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::server_name(const QString& config_dir) {
    const QByteArray key = user_key() + '\0' + canonical_dir(config_dir).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return socket_place(QStringLiteral("orvanta-sync-") + QString::fromLatin1(digest.left(16)));
}

QString SingleInstance::lock_file_path(const QString& config_dir) {
    return QDir(config_dir).filePath(QStringLiteral("orvanta-sync.lock"));
}

SingleInstance::Claim SingleInstance::claim() {
    // The lock lives beside the configuration, which may not have been written yet.
    QDir().mkpath(_dir);
    _name = server_name(_dir);
    _lock = std::make_unique<QLockFile>(lock_file_path(_dir));
    // Only a lock whose process is gone is stale; a long-running copy's lock never ages out.
    _lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(HAND_OVER_BUDGET_MS);
    for (;;) {
        if (_lock->tryLock(0)) {
            _listen();
            return Claim::first;
        }
        const bool lock_usable = _lock->error() == QLockFile::LockFailedError;
        const Answer answer = ask_running_copy(_name, deadline);
        if (answer == Answer::acknowledged) return Claim::handed_over;
        if (!lock_usable && answer == Answer::nobody) {
            // No lock can be made here (a read-only directory): the socket alone keeps a
            // second copy out, and a start is never refused for want of a lock.
            _listen();
            return Claim::first;
        }
        // The holder is starting (lock taken, not listening yet) or just ending.
        if (deadline.hasExpired()) return Claim::unreachable;
        QThread::msleep(RETRY_PAUSE_MS);
    }
}

void SingleInstance::_listen() {
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
    // A socket file left by a copy that was killed refuses every connection and blocks listening;
    // holding the lock, this copy knows that no live one owns it.
    QLocalServer::removeServer(_name);
    // Without the socket this copy still runs alone; later starts then cannot raise its window.
    _server->listen(_name);
}

void SingleInstance::_accept() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read_request(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(REQUEST_WAIT_MS, socket, &QObject::deleteLater);
        _read_request(socket);
    }
}

void SingleInstance::_read_request(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > MAX_REQUEST_BYTES) socket->abort();
        return;
    }
    if (socket->readLine(MAX_REQUEST_BYTES) != OPEN_REQUEST) {
        socket->abort();
        return;
    }
    _hand_over();
    socket->write(OPEN_ANSWER);
    socket->flush();
    socket->disconnectFromServer();
}

void SingleInstance::_hand_over() {
    if (_handler) {
        _handler();
    } else {
        _pending = true;
    }
}

void SingleInstance::on_hand_over(std::function<void()> handler) {
    _handler = std::move(handler);
    if (!_pending) return;
    _pending = false;
    QTimer::singleShot(0, this, [this] {
        if (_handler) _handler();
    });
}

void SingleInstance::release() {
    if (_server != nullptr) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
    if (_lock) _lock->unlock();
}

}  // namespace orvanta
