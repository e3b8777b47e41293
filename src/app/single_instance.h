// One running copy per user and configuration directory. Two copies on the same files would
// undo each other's saves (and with them the keyring items behind the tokens), so the first copy
// holds a lock file in the configuration directory and listens on a local socket; a later start
// finds the lock taken, asks the running copy to bring its window to the front, and ends.
//
// A lock left by a copy that was killed is recognised as stale (its process is gone) and taken
// over, and so is the socket file such a copy leaves behind.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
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

    explicit SingleInstance(QString config_dir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running copy or hands over to it. Blocks for a few seconds at most; meant to
    // be called before any window exists.
    Claim claim();

    // What the running copy does when a later start asks for its window. A request that
    // arrived before the handler was set is carried out once, from the event loop.
    void on_hand_over(std::function<void()> handler);

    // Lets the next start be the first: stops listening and frees the lock.
    void release();

    // The local socket's name: derived from the user and the directory, short enough for a
    // socket path.
    static QString server_name(const QString& config_dir);
    static QString lock_file_path(const QString& config_dir);

  private:
    void _listen();
    void _accept();
    void _read_request(QLocalSocket* socket);
    void _hand_over();

    QString _dir;
    QString _name;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
    std::function<void()> _handler;
    bool _pending = false;
};

}  // namespace orvanta
