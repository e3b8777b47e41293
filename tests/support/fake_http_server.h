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
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::testing {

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
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(_port); }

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
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(_port); }

  private:
    // httplib's socket type: SOCKET on Windows, a descriptor elsewhere.
    socket_t _socket = INVALID_SOCKET;
    int _port = 0;
};

}  // namespace orvanta::testing
