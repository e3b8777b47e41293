/*
 * Takes one browser request on the loopback address, pulls `code`, `state` and `error` out of its
 * query and answers with a small page. wait_for_callback turns its limit into one deadline,
 * accepts a connection and has a CallbackHandler read, judge and answer the request before the
 * listener closes. The handler gathers input in `_bytes`, and the free functions parse it without
 * touching the socket. open() has to succeed before every wait, because a wait always ends by
 * closing the listener.
 */
#include "service/loopback_listener.h"

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <charconv>
#include <climits>
#include <vector>

#include "base/text.h"

namespace orvanta {
namespace {

using Clock = LoopbackListener::CallbackHandler::Clock;

// Delivering the few hundred bytes of a reply to a local client takes no time; this only stops a
// client that reads nothing from keeping the flow.
constexpr std::chrono::milliseconds REPLY_WRITE_LIMIT{2000};

// The page is these two halves around one of the fixed messages below. No text from the request
// enters it, so nothing needs HTML escaping.
constexpr const char* PAGE_BEFORE_MESSAGE =
    "<!doctype html><html lang='es'><head><meta charset='utf-8'><title>Orvanta</title></head>"
    "<body style='font-family:system-ui,sans-serif;background:#0a0c12;color:#eef0f4;margin:0;"
    "min-height:100vh;display:flex;align-items:center;justify-content:center'>"
    "<p style='font-size:1.05rem'>";
constexpr const char* PAGE_AFTER_MESSAGE = "</p></body></html>";
constexpr const char* MESSAGE_COMPLETED =
    "Ya puedes cerrar esta pestaña y volver a la aplicación Orvanta.";
constexpr const char* MESSAGE_FAILED =
    "No se pudo completar el inicio de sesión. Vuelve a la aplicación e inténtalo de nuevo.";

// The empty body is declared with Content-Length: 0, so the client need not wait for more.
constexpr const char* REPLY_BAD_REQUEST =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr const char* REPLY_NOT_IMPLEMENTED =
    "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Rounds up, so 0.4 ms left gives 1 and a result of 0 means that the deadline has passed. The
// clamp keeps a past deadline from going negative, since Qt's waitFor functions read -1 as "no
// time limit", and keeps a distant one within int.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

std::unique_ptr<QTcpSocket> next_connection(QTcpServer& server, Clock::time_point deadline) {
    // A readable listening socket does not always yield a connection (a client may reset before
    // it is accepted), so wait again until one is really there.
    while (!server.hasPendingConnections()) {
        const int left = milliseconds_until(deadline);
        if (left == 0 || !server.waitForNewConnection(left)) {
            return nullptr;
        }
    }
    // Qt makes the server the parent of this socket and would delete it along with itself. The
    // caller must therefore let the socket go before the server is destroyed.
    return std::unique_ptr<QTcpSocket>(server.nextPendingConnection());
}

// Where the head of a request ends (after its empty line), if it has ended.
std::optional<std::size_t> head_end(std::string_view bytes) {
    // Both searches start at the newline that ends the last header line, so a CR before it makes
    // no difference. In "A\r\n\r\nB" `crlf` is 2 and the result is 5, the index of B.
    const std::size_t crlf = bytes.find("\n\r\n");
    const std::size_t lf = bytes.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) {
        return std::nullopt;
    }
    // npos is the largest size_t, so an ending that was not found loses the comparison to the one
    // that was.
    return crlf < lf ? crlf + 3 : lf + 2;
}

bool is_token_char(char c) {
    return is_ascii_alnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_http_version(std::string_view text) {
    return text.size() == 8 && text.substr(0, 7) == "HTTP/1." && text[7] >= '0' && text[7] <= '9';
}

// Runs of blanks count as one separator. The words are views into `line`, so its bytes must
// outlive them.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

struct RequestLine {
    std::string method;
    std::string target;
};

// Needs exactly three words: "GET /?code=x HTTP/1.1" passes, "GET /" does not. Without a newline
// the whole text would count as the line, so callers make sure that one has arrived. The result
// holds copies and stays valid when `bytes` changes.
std::optional<RequestLine> parse_request_line(std::string_view bytes) {
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::vector<std::string_view> words = split_words(line);
    if (words.size() != 3 || !std::all_of(words[0].begin(), words[0].end(), is_token_char) ||
        !is_http_version(words[2])) {
        return std::nullopt;
    }
    return RequestLine{std::string(words[0]), std::string(words[1])};
}

// True as soon as the bytes so far cannot begin a well-formed request, so that such a
// connection is answered at once rather than at the end of the wait.
bool cannot_be_a_request(std::string_view bytes) {
    if (bytes.find('\n') != std::string_view::npos) {
        return !parse_request_line(bytes).has_value();
    }
    // Until the first newline only the method can be judged, as the target or version may still be
    // cut short. Empty input passes, because all_of is true for no characters.
    const std::string_view method = bytes.substr(0, bytes.find_first_of(" \t"));
    return !std::all_of(method.begin(), method.end(), is_token_char);
}

// The declared body length, when the head declares a usable one.
std::optional<std::size_t> content_length(std::string_view head) {
    // Starting at the first newline skips the request line. The loop ends at the newline that
    // closes the head, as nothing follows it.
    std::size_t at = head.find('\n');
    while (at != std::string_view::npos && at + 1 < head.size()) {
        const std::size_t next = head.find('\n', at + 1);
        const std::string_view line = head.substr(at + 1, next - at - 1);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            equals_ignoring_ascii_case(line.substr(0, colon), "Content-Length")) {
            std::string_view value = line.substr(colon + 1);
            // A value of blanks only makes the search return npos; the min turns that into "remove
            // everything" instead of running past the end.
            value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
            std::size_t length = 0;
            // Parsing stops at the first character that is not a digit, so "12 " gives 12. A sign,
            // an empty value or a number too large for size_t counts as no declared length. The
            // first Content-Length line decides; later ones are not looked at.
            const auto [end, failure] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            if (failure == std::errc() && end != value.data()) {
                return length;
            }
            return std::nullopt;
        }
        at = next;
    }
    return std::nullopt;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" is a space and %XX a byte; a "%" without two hex digits stands as it is. The bytes are
// then read as UTF-8, with the replacement character for invalid sequences.
std::string decode_form_component(std::string_view text) {
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // Bytes are collected first and decoded together at the end, since one character may
            // span several escapes: "%C3%B1" appends 12*16+3 = 195 and 11*16+1 = 177, which only
            // as a pair read as "ñ".
            bytes.append(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    return QString::fromUtf8(bytes).toStdString();
}

std::string value_of(const std::map<std::string, std::string>& values, const std::string& name) {
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

}  // namespace

// --- LoopbackListener ---

LoopbackListener::LoopbackListener() = default;

LoopbackListener::~LoopbackListener() {
    close();
}

// An earlier listener is gone even when this call fails. `_server` is set only after listen()
// succeeded, so a failed open leaves port() at 0.
bool LoopbackListener::open() {
    close();
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        return false;
    }
    _server = std::move(server);
    return true;
}

bool LoopbackListener::is_open() const {
    return _server != nullptr && _server->isListening();
}

int LoopbackListener::port() const {
    return is_open() ? _server->serverPort() : 0;
}

std::optional<CallbackCapture> LoopbackListener::wait_for_callback(
    std::chrono::milliseconds limit) {
    std::optional<CallbackCapture> captured;
    if (is_open()) {
        // One deadline covers both the wait for a connection and the reading: with a limit of 180
        // s and a client that connects after 170 s, 10 s remain for its request. Sending the reply
        // and closing have their own REPLY_WRITE_LIMIT each and may run past it.
        const Clock::time_point deadline = Clock::now() + limit;
        // The socket lives only inside this block, so it is destroyed before close() deletes the
        // server that is its parent.
        if (std::unique_ptr<QTcpSocket> socket = next_connection(*_server, deadline)) {
            captured = CallbackHandler(*socket, deadline).handle();
        }
    }
    close();
    return captured;
}

// May be called repeatedly or before open(); open(), wait_for_callback and the destructor all rely
// on that.
void LoopbackListener::close() {
    if (_server) {
        _server->close();
        _server.reset();
    }
}

// --- LoopbackListener::CallbackHandler ---

LoopbackListener::CallbackHandler::CallbackHandler(QTcpSocket& socket,
                                                   Clock::time_point read_deadline)
    : _socket(socket), _read_deadline(read_deadline) {}

std::optional<CallbackCapture> LoopbackListener::CallbackHandler::handle() {
    std::optional<CallbackCapture> captured = _answer();
    // Unread bytes would make the close a reset, which can cost the browser the page.
    _socket.readAll();
    _socket.disconnectFromHost();
    // The disconnect may already be complete when nothing was left to write, and Qt prints a
    // warning when asked to wait on an unconnected socket.
    if (_socket.state() != QAbstractSocket::UnconnectedState) {
        _socket.waitForDisconnected(static_cast<int>(REPLY_WRITE_LIMIT.count()));
    }
    // Drops whatever the client has not taken by now, so the socket does not linger.
    _socket.abort();
    return captured;
}

std::optional<CallbackCapture> LoopbackListener::CallbackHandler::_answer() {
    const Received received = _read_request();
    if (received == Received::Nothing) {
        return std::nullopt;
    }
    // Received::Request promises a finished request, not a valid one: _read_request tests for
    // completeness first, so a bad request line that arrives with its whole head is only caught
    // here.
    const std::optional<RequestLine> line =
        received == Received::Request ? parse_request_line(_bytes) : std::nullopt;
    if (!line) {
        _send(REPLY_BAD_REQUEST);
        return std::nullopt;
    }
    if (line->method != "GET") {
        _send(REPLY_NOT_IMPLEMENTED);
        return std::nullopt;
    }
    // Captured before the reply goes out: a tab closed early does not change the outcome.
    CallbackCapture captured = capture_from_target(line->target);
    // Success is shown only for a code without an error. `state` plays no part in the choice of
    // page and is just passed on to the caller.
    _send(page_reply(page(!captured.code.empty() && captured.error.empty())));
    return captured;
}

LoopbackListener::CallbackHandler::Received LoopbackListener::CallbackHandler::_read_request() {
    for (;;) {
        // Asks for at most one byte beyond the limit: reaching 16385 bytes shows that the input is
        // too large without storing more of it.
        _bytes +=
            _socket.read(static_cast<qint64>(MAX_REQUEST_BYTES + 1 - _bytes.size())).toStdString();
        if (_request_complete()) {
            return Received::Request;
        }
        if (_bytes.size() > MAX_REQUEST_BYTES || cannot_be_a_request(_bytes)) {
            return Received::Malformed;
        }
        // Tested after the read above, so bytes that arrived before the client disconnected still
        // count.
        if (_socket.state() != QAbstractSocket::ConnectedState) {
            return _end_of_stream();
        }
        const int left = milliseconds_until(_read_deadline);
        if (left == 0) {
            // A declared body that never came does not undo a complete head.
            if (head_end(_bytes)) return Received::Request;
            return _bytes.empty() ? Received::Nothing : Received::Malformed;
        }
        // After a timeout the loop goes round once more, reads what is there and then leaves
        // through the deadline branch. A disconnect also goes round, to the state test above.
        if (!_socket.waitForReadyRead(left) &&
            _socket.error() != QAbstractSocket::SocketTimeoutError &&
            _socket.state() == QAbstractSocket::ConnectedState) {
            return _end_of_stream();  // a failure that left the socket nominally connected
        }
    }
}

LoopbackListener::CallbackHandler::Received LoopbackListener::CallbackHandler::_end_of_stream()
    const {
    // A client that ends its side after the request line has still made its request.
    if (_bytes.empty()) {
        return Received::Nothing;
    }
    return _bytes.find('\n') != std::string::npos ? Received::Request : Received::Malformed;
}

bool LoopbackListener::CallbackHandler::_request_complete() const {
    const std::optional<std::size_t> end = head_end(_bytes);
    if (!end) {
        return false;
    }
    // A declared body is read too, when it fits, so that closing does not reset the connection.
    const std::optional<std::size_t> body =
        content_length(std::string_view(_bytes).substr(0, *end));
    // Without a usable length the head is enough. A head of 200 bytes that declares 50 waits for
    // 250 in all; a total above MAX_REQUEST_BYTES is not waited for, as reading that far would
    // turn the request into a malformed one.
    return !body || *end + *body > MAX_REQUEST_BYTES || _bytes.size() >= *end + *body;
}

void LoopbackListener::CallbackHandler::_send(const std::string& reply) {
    _socket.write(reply.data(), static_cast<qint64>(reply.size()));
    const Clock::time_point deadline = Clock::now() + REPLY_WRITE_LIMIT;
    // A single wait may deliver only part of the reply, so this repeats until the buffer is empty,
    // the client leaves or the shared deadline passes.
    while (_socket.bytesToWrite() > 0 && _socket.state() == QAbstractSocket::ConnectedState) {
        const int left = milliseconds_until(deadline);
        if (left == 0 || !_socket.waitForBytesWritten(left)) {
            return;  // an undelivered page changes nothing in the outcome
        }
    }
}

std::string LoopbackListener::CallbackHandler::page(bool completed) {
    return std::string(PAGE_BEFORE_MESSAGE) + (completed ? MESSAGE_COMPLETED : MESSAGE_FAILED) +
           PAGE_AFTER_MESSAGE;
}

// Content-Length counts bytes, which is what size() gives for UTF-8 text; counting characters
// would cut the page short at its accented letters.
std::string LoopbackListener::CallbackHandler::page_reply(const std::string& page) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

std::map<std::string, std::string> LoopbackListener::CallbackHandler::parse_query(
    std::string_view query) {
    std::map<std::string, std::string> values;
    std::size_t at = 0;
    while (at <= query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string_view pair = query.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        // Pairs are split before decoding, so an escaped "&" or "=" stays inside its value. Empty
        // values are dropped before emplace, which keeps the first entry of a name: "a=&a=1&a=2"
        // yields 1 for "a".
        if (equals != std::string_view::npos && equals + 1 < pair.size()) {
            values.emplace(decode_form_component(pair.substr(0, equals)),
                           decode_form_component(pair.substr(equals + 1)));
        }
        at = end + 1;
    }
    return values;
}

CallbackCapture LoopbackListener::CallbackHandler::capture_from_target(std::string_view target) {
    // The fragment goes first, so a "?" behind "#" does not start a query.
    target = target.substr(0, target.find('#'));
    const std::size_t question = target.find('?');
    const std::map<std::string, std::string> values =
        question == std::string_view::npos ? std::map<std::string, std::string>()
                                           : parse_query(target.substr(question + 1));
    return CallbackCapture{value_of(values, "code"), value_of(values, "state"),
                           value_of(values, "error")};
}

}  // namespace orvanta
