#include "app/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <utility>

#include "app/foreground.h"
#include "app/instance_platform.h"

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

const QByteArray OPEN_REQUEST = QByteArrayLiteral("open\n");
const QByteArray OPEN_ANSWER = QByteArrayLiteral("ok\n");

// The canonical form of the part that exists, with the rest as written: the same before and
// after the directory is made, and for a directory that cannot be made at all.
QString canonical_dir(const QString& dir) {
    QString path = QDir::cleanPath(QDir(dir).absolutePath());
    QStringList rest;
    for (;;) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty()) {
            rest.prepend(canonical);
            return QDir::cleanPath(rest.join(u'/'));
        }
        const QFileInfo info(path);
        const QString parent = info.path();
        if (parent == path || info.fileName().isEmpty()) {
            return QDir::cleanPath(QDir(dir).absolutePath());
        }
        rest.prepend(info.fileName());
        path = parent;
    }
}

// Names the lock file and the socket: short enough for a socket path, and different for each
// user and configuration directory.
QString instance_key(const QString& config_dir) {
    const QByteArray key =
        instance_platform::user_key() + '\0' + canonical_dir(config_dir).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("orvanta-sync-") + QString::fromLatin1(digest.left(16));
}

QString lock_path_in(const QString& folder, const QString& config_dir) {
    // Without a private folder, the configuration directory is the only place left; where no
    // lock can be made there either, the socket alone keeps a second copy out (claim()).
    if (folder.isEmpty()) return QDir(config_dir).filePath(QStringLiteral("orvanta-sync.lock"));
    return QDir(folder).filePath(instance_key(config_dir) + QStringLiteral(".lock"));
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

SingleInstance::Outcome SingleInstance::outcome_of(Claim claim) {
    switch (claim) {
        case Claim::first:
            return {true, 0, {}};
        case Claim::handed_over:
            // The running copy's window is what the user sees.
            return {false, 0, {}};
        case Claim::unreachable:
            break;
    }
    return {false, 1,
            QStringLiteral("Orvanta sync ya se está ejecutando, pero no responde. ") +
                instance_platform::how_to_end_a_stuck_copy()};
}

QString SingleInstance::notice_title() {
    return QStringLiteral("Orvanta sync");
}

SingleInstance::SingleInstance(QString config_dir, QObject* parent)
    : SingleInstance(
          std::move(config_dir), [](std::int64_t pid) { allow_foreground(pid); }, parent) {}

SingleInstance::SingleInstance(QString config_dir, ForegroundGrant grant, QObject* parent)
    : QObject(parent), _dir(std::move(config_dir)), _grant(std::move(grant)) {}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::server_name(const QString& config_dir) {
    return instance_platform::socket_name(instance_platform::private_folder(),
                                          instance_key(config_dir));
}

QString SingleInstance::lock_file_path(const QString& config_dir) {
    return lock_path_in(instance_platform::private_folder(), config_dir);
}

SingleInstance::Claim SingleInstance::claim() {
    const QString folder = instance_platform::private_folder();
    _name = instance_platform::socket_name(folder, instance_key(_dir));
    if (folder.isEmpty()) QDir().mkpath(_dir);
    _lock = std::make_unique<QLockFile>(lock_path_in(folder, _dir));
    // Only a lock whose process is gone is stale; a long-running copy's lock never ages out.
    _lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(HAND_OVER_BUDGET_MS);
    for (;;) {
        if (_lock->tryLock(0)) {
            _listen();
            return Claim::first;
        }
        const bool lock_usable = _lock->error() == QLockFile::LockFailedError;
        if (lock_usable && _take_over_own_lock() && !deadline.hasExpired()) continue;
        if (lock_usable) _grant_foreground();
        const Answer answer = ask_running_copy(_name, deadline);
        if (answer == Answer::acknowledged) return Claim::handed_over;
        if (!lock_usable && answer == Answer::nobody) {
            // No lock can be made at all: the socket alone keeps a second copy out, and a start
            // is never refused for want of a lock.
            _listen();
            return Claim::first;
        }
        // The holder is starting (lock taken, not listening yet) or just ending.
        if (deadline.hasExpired()) return Claim::unreachable;
        QThread::msleep(RETRY_PAUSE_MS);
    }
}

// QLockFile takes a lock for live when its process runs under the program's name, and so it
// would when the process id in a killed copy's lock has been given out again, to this very
// start: Windows reuses ids soon, and under Wine the first program of a session always gets the
// same one. A live holder of this process keeps its file locked (open without sharing on
// Windows, flock elsewhere), so removing it fails then, and the lock stays.
bool SingleInstance::_take_over_own_lock() {
    qint64 pid = 0;
    QString host;
    QString app;
    if (!_lock->getLockInfo(&pid, &host, &app)) return false;
    if (pid != QCoreApplication::applicationPid()) return false;
    if (!host.isEmpty() && host != instance_platform::lock_host_name()) return false;
    return _lock->removeStaleLockFile();
}

// The holder of the lock is the copy that listens; its id is on the lock's first line.
void SingleInstance::_grant_foreground() {
    qint64 pid = 0;
    QString host;
    QString app;
    if (!_grant || !_lock->getLockInfo(&pid, &host, &app) || pid <= 0) return;
    _grant(pid);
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
