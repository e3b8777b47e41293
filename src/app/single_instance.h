// One running copy per user and configuration directory. Two copies on the same files would
// undo each other's saves (and with them the keyring items behind the tokens), so the first copy
// holds a lock file and listens on a local socket; a later start finds the lock taken, asks the
// running copy to bring its window to the front, and ends.
//
// The lock and the socket sit in a folder of this user's that can always be written
// (instance_platform.h: the runtime folder on Linux, %LOCALAPPDATA%\Orvanta on Windows), named
// by a key of the user and the canonical configuration directory: a read-only configuration
// directory still gets a lock, and two paths to one directory get the same one.
//
// A lock left by a copy that was killed is recognised as stale (its process is gone, or it is
// this very process: a process id the system gave out again) and taken over, and so is the
// socket file such a copy leaves behind.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace orvanta {

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Claim {
        first,        // this is the running copy now
        handed_over,  // the running copy was told to show itself
        unreachable,  // another copy holds the lock but did not answer
    };

    // What the start does after its claim: go on, or end with `exit_code`, first showing
    // `notice` (when there is one) so that it never ends without a word to the user.
    struct Outcome {
        bool run = false;
        int exit_code = 0;
        QString notice;
    };
    static Outcome outcome_of(Claim claim);
    static QString notice_title();

    // Called with the running copy's process id before it is asked for its window, so that
    // it may take the keyboard focus (foreground.h).
    using ForegroundGrant = std::function<void(std::int64_t pid)>;

    explicit SingleInstance(QString config_dir, QObject* parent = nullptr);
    SingleInstance(QString config_dir, ForegroundGrant grant, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running copy or hands over to it. Blocks for a few seconds at most; meant to
    // be called before any window exists.
    Claim claim();

    // What the running copy does when a later start asks for its window. A request that
    // arrived before the handler was set is carried out once, from the event loop.
    void on_hand_over(std::function<void()> handler);

    // Lets the next start be the first: stops listening and frees the lock.
    void release();

    // The local socket's name and the lock file's path for a configuration directory; the same
    // for every path that leads to that directory, created or not.
    static QString server_name(const QString& config_dir);
    static QString lock_file_path(const QString& config_dir);

  private:
    bool _take_over_own_lock();
    void _grant_foreground();
    void _listen();
    void _accept();
    void _read_request(QLocalSocket* socket);
    void _hand_over();

    QString _dir;
    QString _name;
    ForegroundGrant _grant;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
    std::function<void()> _handler;
    bool _pending = false;
};

}  // namespace orvanta
