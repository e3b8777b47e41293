// A small HTTP proxy for tests, on 127.0.0.1 with a port the system chooses: it takes
// absolute-URI requests ("GET http://host:port/path HTTP/1.1") and CONNECT tunnels, sends each on
// to the port it names on 127.0.0.1 whatever the host (so a test can name hosts, such as
// orvanta.test, that only the proxy reaches), and records what it was asked. The record never
// holds a URL query: a token in it must not reach a test's output through the log.
//
//   LoggingProxy proxy;
//   … a call through proxy.address() …
//   proxy.requests().front().target  →  "GET http://localhost:41234/api/update"
//
// One connection at a time, each to its end. Link what fake_http_server.h needs.
#pragma once

#include <cctype>
#include <cstdlib>

#include "support/fake_http_server.h"

namespace orvanta::testing {

class LoggingProxy {
  public:
    struct Request {
        std::string target;      // "METHOD URL" without the query, or "CONNECT host:port"
        bool had_query = false;  // the URL had one, not recorded
    };

    LoggingProxy() {
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_listener == INVALID_SOCKET ||
            ::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(_listener, 16) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (_listener != INVALID_SOCKET) httplib::detail::close_socket(_listener);
            throw std::runtime_error("the proxy could not listen on 127.0.0.1");
        }
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~LoggingProxy() {
        _stopping = true;
        _thread.join();
        httplib::detail::close_socket(_listener);
    }
    LoggingProxy(const LoggingProxy&) = delete;
    LoggingProxy& operator=(const LoggingProxy&) = delete;

    int port() const { return _port; }
    std::string host() const { return "127.0.0.1"; }
    // "127.0.0.1:PORT", as Windows' ProxyServer setting and the failure texts name it.
    std::string address() const { return host() + ":" + std::to_string(_port); }
    std::string url() const { return "http://" + address(); }

    std::vector<Request> requests() const {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    // The recorded targets, one a line, for a failure message.
    std::string log() const {
        std::string text;
        for (const Request& request : requests()) text += request.target + "\n";
        return text.empty() ? "(nothing went through the proxy)" : text;
    }

  private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    static bool send_all(socket_t socket, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const auto wrote = ::send(socket, data.data() + sent,
                                      static_cast<int>(data.size() - sent), MSG_NOSIGNAL);
            if (wrote <= 0) return false;
            sent += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    // Reads until the end of the request head (and its body, when it names a length).
    bool read_request(socket_t client, std::string& head, std::string& body) {
        std::string data;
        char buffer[4096];
        std::size_t end = std::string::npos;
        while (!_stopping && (end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!socket_readable(client, 20)) continue;
            const auto got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) return false;
            data.append(buffer, static_cast<size_t>(got));
        }
        if (end == std::string::npos) return false;
        head = data.substr(0, end + 2);
        body = data.substr(end + 4);
        const std::size_t length = content_length(head);
        while (!_stopping && body.size() < length) {
            if (!socket_readable(client, 20)) continue;
            const auto got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) return false;
            body.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    static std::size_t content_length(const std::string& head) {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    }

    // The port of "host:port", of "http://host:port/…" or 80.
    static int port_of(const std::string& authority) {
        const std::size_t colon = authority.rfind(':');
        if (colon == std::string::npos) return 80;
        return std::atoi(authority.c_str() + colon + 1);
    }

    socket_t connect_upstream(int port) {
        const sockaddr_in address = loopback(port);
        const socket_t upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        if (upstream == INVALID_SOCKET) return upstream;
        if (::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0) {
            httplib::detail::close_socket(upstream);
            return INVALID_SOCKET;
        }
        return upstream;
    }

    void record(std::string target, bool had_query) {
        std::lock_guard lock(_mutex);
        _requests.push_back({std::move(target), had_query});
    }

    // Copies what either side sends to the other until one of them closes.
    void relay(socket_t one, socket_t other) {
        char buffer[16384];
        while (!_stopping) {
            for (socket_t from : {one, other}) {
                if (!socket_readable(from, 10)) continue;
                const auto got = ::recv(from, buffer, sizeof(buffer), 0);
                if (got <= 0) return;
                const socket_t to = from == one ? other : one;
                if (!send_all(to, std::string(buffer, static_cast<size_t>(got)))) return;
            }
        }
    }

    void handle(socket_t client) {
        std::string head;
        std::string body;
        if (!read_request(client, head, body)) return;
        const std::size_t line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos) return;
        const std::string method = line.substr(0, first);
        const std::string target = line.substr(first + 1, second - first - 1);
        if (method == "CONNECT") {
            record("CONNECT " + target, false);
            const socket_t upstream = connect_upstream(port_of(target));
            if (upstream == INVALID_SOCKET) {
                send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
                relay(client, upstream);
            }
            httplib::detail::close_socket(upstream);
            return;
        }
        // "http://host:port/path?query": what goes on is the path and query only.
        const std::size_t authority = target.find("://");
        if (authority == std::string::npos) return;
        const std::size_t path = target.find('/', authority + 3);
        const std::string origin = path == std::string::npos ? "/" : target.substr(path);
        const std::size_t query = target.find('?');
        record(method + " " + target.substr(0, query), query != std::string::npos);
        const socket_t upstream = connect_upstream(port_of(
            target.substr(authority + 3, path == std::string::npos ? path : path - authority - 3)));
        if (upstream == INVALID_SOCKET) {
            send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        std::string forwarded = method + " " + origin + line.substr(second) + "\r\n";
        forwarded += "Connection: close\r\n" + head.substr(line_end + 2) + "\r\n" + body;
        if (send_all(upstream, forwarded)) relay(client, upstream);
        httplib::detail::close_socket(upstream);
    }

    void serve() {
        while (!_stopping) {
            if (!socket_readable(_listener, 20)) continue;
            const socket_t client = ::accept(_listener, nullptr, nullptr);
            if (client == INVALID_SOCKET) continue;
            handle(client);
            httplib::detail::close_socket(client);
        }
    }

    socket_t _listener = INVALID_SOCKET;
    int _port = 0;
    std::atomic<bool> _stopping = false;
    std::thread _thread;
    mutable std::mutex _mutex;
    std::vector<Request> _requests;
};

}  // namespace orvanta::testing
