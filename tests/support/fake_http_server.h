// A small HTTP server for tests: bound to 127.0.0.1 on a port the system chooses, serving the
// handlers a test registers and recording every request they receive. Link PkgConfig::CPPHTTPLIB
// (pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)).
//
//   FakeHttpServer server;
//   server.reply(FakeHttpServer::GET, "/api/update", 200, "good 1.2.3.4");
//   … call server.base_url() + "/api/update" …
//   server.requests().front().query  →  "token=…&client_hostname=…"
//
// Handlers that must hang (an idle peer) wait on stall_until_released(), which the destructor
// ends, so a test never leaves a thread behind.
#pragma once

#include <httplib.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // Windows raises no signal for a peer that has gone
#endif

namespace orvanta::testing {

// Whether `socket` has something to read, or a connection to accept, within `timeout_ms`.
inline bool socket_readable(socket_t socket, int timeout_ms) {
#ifdef _WIN32
    WSAPOLLFD entry{socket, POLLRDNORM, 0};
    return ::WSAPoll(&entry, 1, timeout_ms) > 0;
#else
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) > 0;
#endif
}

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded, without the query
    std::string target;  // exactly as sent: path and raw query
    std::string query;   // the raw query, without '?'; empty when none
    httplib::Headers headers;
    std::string body;

    bool has_header(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

class FakeHttpServer {
  public:
    enum Method { GET, POST };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeHttpServer() {
        // One request per connection: nothing waits on an idle keep-alive connection at shutdown.
        _server.set_keep_alive_max_count(1);
        _port = _server.bind_to_any_port("127.0.0.1");
        if (_port <= 0) throw std::runtime_error("the fake server could not bind 127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
    }

    ~FakeHttpServer() {
        release_stalled();
        // stop() is a no-op until the listening loop runs, so wait for it to start first.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!_server.is_running() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        _server.stop();
        _thread.join();
    }

    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return _port; }
    // The host and port as failure texts name them.
    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }
    std::string base_url() const { return "http://" + host(); }

    // Register before the first request arrives.
    void on(Method method, const std::string& path, Handler handler) {
        auto recorded = [this, handler = std::move(handler)](const httplib::Request& request,
                                                             httplib::Response& response) {
            record(request);
            handler(request, response);
        };
        if (method == GET) {
            _server.Get(path, recorded);
        } else {
            _server.Post(path, recorded);
        }
    }

    // A fixed reply. An empty content type sends no Content-Type header at all.
    void reply(Method method, const std::string& path, int status, std::string body,
               std::string content_type = "text/plain") {
        on(method, path,
           [status, body = std::move(body), content_type = std::move(content_type)](
               const httplib::Request&, httplib::Response& response) {
               response.status = status;
               if (content_type.empty()) {
                   response.body = body;
               } else {
                   response.set_content(body, content_type.c_str());
               }
           });
    }

    // A reply that never ends: `chunk` again and again, as fast as the client takes it.
    void endless(Method method, const std::string& path, std::string chunk) {
        on(method, path, [chunk = std::move(chunk)](const httplib::Request&, auto& response) {
            response.set_chunked_content_provider("text/plain", [chunk](size_t, auto& sink) {
                return sink.write(chunk.data(), chunk.size());
            });
        });
    }

    // A reply that trickles: one byte every `interval`, never ending while the server lives.
    void trickle(Method method, const std::string& path, std::chrono::milliseconds interval) {
        on(method, path, [this, interval](const httplib::Request&, auto& response) {
            response.set_chunked_content_provider(
                "text/plain", [this, interval](size_t, auto& sink) {
                    std::unique_lock lock(_mutex);
                    if (_changed.wait_for(lock, interval, [this] { return _released; }))
                        return false;
                    lock.unlock();
                    return sink.write("x", 1);
                });
        });
    }

    void redirect(Method method, const std::string& path, const std::string& location,
                  int status = 302) {
        on(method, path, [status, location](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_header("Location", location);
        });
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(_mutex);
        return _requests;
    }

    // Waits until at least `count` requests have reached a handler.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, limit, [&] { return _requests.size() >= count; });
    }

    // Blocks a handler until the server is destroyed (or release_stalled() is called).
    void stall_until_released() {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(60), [this] { return _released; });
    }

    void release_stalled() {
        {
            std::lock_guard lock(_mutex);
            _released = true;
        }
        _changed.notify_all();
    }

    httplib::Server& server() { return _server; }

  private:
    void record(const httplib::Request& request) {
        RecordedRequest recorded{request.method,  request.path, request.target, {},
                                 request.headers, request.body};
        const auto question = request.target.find('?');
        if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
        {
            std::lock_guard lock(_mutex);
            _requests.push_back(std::move(recorded));
        }
        _changed.notify_all();
    }

    httplib::Server _server;
    int _port = 0;
    std::thread _thread;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<RecordedRequest> _requests;
    bool _released = false;
};

// A loopback port that refuses every connection: bound, so nothing else can take it, but never
// listening.
class RefusingPort {
  public:
    RefusingPort() {
        _socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (_socket == INVALID_SOCKET ||
            ::bind(_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (_socket != INVALID_SOCKET) httplib::detail::close_socket(_socket);
            throw std::runtime_error("could not reserve a loopback port");
        }
        _port = ntohs(address.sin_port);
    }
    ~RefusingPort() { httplib::detail::close_socket(_socket); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return _port; }
    // The host and port as failure texts name them.
    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }
    std::string base_url() const { return "http://" + host(); }

  private:
    // httplib's socket type: SOCKET on Windows, a descriptor elsewhere.
    socket_t _socket = INVALID_SOCKET;
    int _port = 0;
};

// A loopback port that listens and never answers, and tells whether anything connected to it.
class SilentPort {
  public:
    SilentPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        _socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_socket == INVALID_SOCKET ||
            ::bind(_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(_socket, 16) != 0 ||
            ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (_socket != INVALID_SOCKET) httplib::detail::close_socket(_socket);
            throw std::runtime_error("could not listen on a loopback port");
        }
        _port = ntohs(address.sin_port);
    }
    ~SilentPort() { httplib::detail::close_socket(_socket); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    int port() const { return _port; }
    // A connection that was made, even one closed since, waits in the queue until accepted.
    bool was_connected() const { return socket_readable(_socket, 0); }

  private:
    socket_t _socket = INVALID_SOCKET;
    int _port = 0;
};

// A loopback server that is slow to let a client connect and slow to answer. Its listening socket
// holds at most one connection that is not yet accepted, and a filler connection of its own takes
// that place: the system drops the client's connection request until the filler is let go
// (`accept_after`) and the client's system sends the request again, about a second after the
// first. Once the client is accepted the server reads its request, waits `answer_after` and sends
// `response`, a whole HTTP response, then closes. A negative `accept_after` never lets the client
// in. Records whether any connection but the filler's was ever accepted.
class LateServer {
  public:
    LateServer(std::chrono::milliseconds accept_after, std::chrono::milliseconds answer_after,
               std::string response = {})
        : _accept_after(accept_after), _answer_after(answer_after), _response(std::move(response)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_listener == INVALID_SOCKET ||
            ::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(_listener, 0) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close_all();
            throw std::runtime_error("the late server could not listen on 127.0.0.1");
        }
        _port = ntohs(address.sin_port);
        _filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_filler == INVALID_SOCKET ||
            ::connect(_filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close_all();
            throw std::runtime_error("the late server could not fill its queue");
        }
        _thread = std::thread([this] { serve(); });
    }
    ~LateServer() {
        _stopping = true;
        _thread.join();
        close_all();
    }
    LateServer(const LateServer&) = delete;
    LateServer& operator=(const LateServer&) = delete;

    // The host and port as failure texts name them.
    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }
    std::string base_url() const { return "http://" + host(); }
    bool accepted_a_client() const { return _accepted_client; }

  private:
    using Clock = std::chrono::steady_clock;

    // Waits for `fd` to become readable until `deadline` or until the server stops.
    bool readable(socket_t socket, Clock::time_point deadline) {
        while (!_stopping && Clock::now() < deadline) {
            if (socket_readable(socket, 20)) return true;
        }
        return false;
    }
    void pause_for(std::chrono::milliseconds pause) {
        const auto deadline = Clock::now() + pause;
        while (!_stopping && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void serve() {
        if (_accept_after.count() < 0) return;
        pause_for(_accept_after);
        const auto far_off = Clock::now() + std::chrono::hours(1);
        if (!readable(_listener, far_off)) return;
        const socket_t filler_side = ::accept(_listener, nullptr, nullptr);
        if (filler_side != INVALID_SOCKET) httplib::detail::close_socket(filler_side);
        if (!readable(_listener, far_off)) return;
        const socket_t client = ::accept(_listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        _accepted_client = true;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && readable(client, far_off)) {
            const auto got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        pause_for(_answer_after);
        if (!_stopping) {
            ::send(client, _response.data(), static_cast<int>(_response.size()), MSG_NOSIGNAL);
        }
        httplib::detail::close_socket(client);
    }

    void close_all() {
        for (socket_t* socket : {&_filler, &_listener}) {
            if (*socket != INVALID_SOCKET) httplib::detail::close_socket(*socket);
            *socket = INVALID_SOCKET;
        }
    }

    std::chrono::milliseconds _accept_after;
    std::chrono::milliseconds _answer_after;
    std::string _response;
    socket_t _listener = INVALID_SOCKET;
    socket_t _filler = INVALID_SOCKET;
    int _port = 0;
    std::atomic<bool> _stopping = false;
    std::atomic<bool> _accepted_client = false;
    std::thread _thread;
};

// A loopback server that answers its one client a byte at a time: `head` (the start of an HTTP
// reply), one byte every `interval`, then, when `endless`, a space every `interval` for as long as
// it lives; otherwise it falls silent after `head` and keeps the connection open.
class TricklingServer {
  public:
    TricklingServer(std::string head, std::chrono::milliseconds interval, bool endless)
        : _head(std::move(head)), _interval(interval), _endless(endless) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_listener == INVALID_SOCKET ||
            ::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(_listener, 4) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (_listener != INVALID_SOCKET) httplib::detail::close_socket(_listener);
            throw std::runtime_error("the trickling server could not listen on 127.0.0.1");
        }
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~TricklingServer() {
        _stopping = true;
        _thread.join();
        httplib::detail::close_socket(_listener);
    }
    TricklingServer(const TricklingServer&) = delete;
    TricklingServer& operator=(const TricklingServer&) = delete;

    // The host and port as failure texts name them.
    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }
    std::string base_url() const { return "http://" + host(); }

  private:
    void serve() {
        while (!_stopping && !socket_readable(_listener, 20)) {
        }
        if (_stopping) return;
        const socket_t client = ::accept(_listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        std::string request;
        char buffer[4096];
        while (!_stopping && request.find("\r\n\r\n") == std::string::npos) {
            if (!socket_readable(client, 20)) continue;
            const auto got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        for (std::size_t sent = 0; !_stopping; ++sent) {
            const auto next = std::chrono::steady_clock::now() + _interval;
            while (!_stopping && std::chrono::steady_clock::now() < next) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (_stopping || (sent >= _head.size() && !_endless)) continue;
            const char byte = sent < _head.size() ? _head[sent] : ' ';
            if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1) break;
        }
        httplib::detail::close_socket(client);
    }

    std::string _head;
    std::chrono::milliseconds _interval;
    bool _endless;
    socket_t _listener = INVALID_SOCKET;
    int _port = 0;
    std::atomic<bool> _stopping = false;
    std::thread _thread;
};

}  // namespace orvanta::testing
