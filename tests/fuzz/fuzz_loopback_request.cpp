// The request reader of the loopback listener, on a real connection to 127.0.0.1: the input is
// what the browser sends before it ends its sending side. Everything runs on this one thread
// (the client socket is only written before the handler reads), so no thread outlives a run.
#include <sys/socket.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <memory>

#include "fuzz_support.h"
#include "service/loopback_listener.h"

using Handler = orvanta::LoopbackListener::CallbackHandler;
using orvanta::fuzzing::require;

namespace {

constexpr int SETUP_LIMIT_MS = 5000;
// Generous: with the sending side ended, every request is read well within it.
constexpr std::chrono::seconds READ_LIMIT{5};

// One listening socket for the whole run: only the handling of a connection is under test.
QTcpServer& listening_server() {
    static QTcpServer* const server = [] {
        auto* made = new QTcpServer;
        require(made->listen(QHostAddress(QHostAddress::LocalHost), 0), "127.0.0.1 can be bound");
        return made;
    }();
    return *server;
}

void send_all(QTcpSocket& socket, const uint8_t* data, size_t size) {
    socket.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    while (socket.bytesToWrite() > 0) {
        require(socket.waitForBytesWritten(SETUP_LIMIT_MS), "the request reaches the listener");
    }
    ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QTcpServer& server = listening_server();
    QTcpSocket browser;
    browser.connectToHost(QHostAddress(QHostAddress::LocalHost), server.serverPort());
    require(browser.waitForConnected(SETUP_LIMIT_MS), "the browser connects");
    require(server.hasPendingConnections() || server.waitForNewConnection(SETUP_LIMIT_MS),
            "the listener accepts");
    const std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    require(accepted != nullptr, "an accepted connection");
    send_all(browser, data, size);

    (void)Handler(*accepted, Handler::Clock::now() + READ_LIMIT).handle();

    // The target parser alone, on the whole input, reaches what a request line would hide.
    (void)Handler::capture_from_target(orvanta::fuzzing::bytes_of(data, size));
    return 0;
}
