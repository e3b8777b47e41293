// The one-shot HTTP server on 127.0.0.1 that receives the browser's redirect at the end of Google
// sign-in. It is driven with blocking calls on the login thread (no event loop runs there),
// handles exactly one request, and writes no log line of any kind.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QTcpServer;
class QTcpSocket;

namespace orvanta {

// What the redirect carried; each text is empty when the query lacked it.
struct CallbackCapture {
    std::string code;
    std::string state;
    std::string error;
};

class LoopbackListener {
  public:
    // A request that does not fit is answered as malformed: the redirect is far smaller.
    static constexpr std::size_t MAX_REQUEST_BYTES = 16 * 1024;

    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Binds the IPv4 loopback address on a port that the system chooses. False when no such
    // port can be had.
    bool open();
    bool is_open() const;
    // The bound port; 0 when not open.
    int port() const;

    // Waits up to `limit` for one connection and handles the one request on it; reading it is
    // bounded by the same limit, so a client that never finishes cannot hold the caller longer.
    // The listener is closed on return, whatever happened. Nothing when no GET was handled.
    std::optional<CallbackCapture> wait_for_callback(std::chrono::milliseconds limit);

    void close();

    // Handles the one request of an accepted connection: a GET of any path is taken for the
    // redirect and answered with the callback page; another method gets 501, a request that is
    // not well formed 400, a connection that sends nothing no reply. The connection is closed
    // afterwards.
    class CallbackHandler {
      public:
        using Clock = std::chrono::steady_clock;

        CallbackHandler(QTcpSocket& socket, Clock::time_point read_deadline);
        std::optional<CallbackCapture> handle();

        // The page for the browser, in UTF-8; `completed` picks the message.
        static std::string page(bool completed);
        // The whole 200 reply around `page`.
        static std::string page_reply(const std::string& page);
        // Form-encoded pairs: "+" is a space, %XX escapes are UTF-8 (invalid sequences
        // replaced), a pair with an empty value is dropped, the first value of a name counts.
        static std::map<std::string, std::string> parse_query(std::string_view query);
        static CallbackCapture capture_from_target(std::string_view target);

      private:
        enum class Received { Request, Nothing, Malformed };
        Received _read_request();
        Received _end_of_stream() const;
        bool _request_complete() const;
        std::optional<CallbackCapture> _answer();
        void _send(const std::string& reply);

        QTcpSocket& _socket;
        Clock::time_point _read_deadline;
        std::string _bytes;
    };

  private:
    std::unique_ptr<QTcpServer> _server;
};

}  // namespace orvanta
