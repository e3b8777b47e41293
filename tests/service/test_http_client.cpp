/*
 * Exercises the HTTP client, its text helpers and the cookie-keeping session against fake servers
 * that each test sets up for itself. A network test registers handlers, builds a request, sends it
 * through http_perform or a ServiceSession, then checks the result and often the server's own
 * record of what arrived. The helper tests touch no network and only compare strings. Failure
 * texts are compared word for word, in Spanish, so a changed message in the client shows up here.
 * curl is initialised once before the first test and released after the last, because the tests
 * share that process-wide state.
 */
#include <curl/curl.h>

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QtTest>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "service/http_client.h"
#include "service/service_session.h"
#include "support/fake_http_server.h"

using namespace orvanta;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::LateServer;
using orvanta::testing::RefusingPort;
using orvanta::testing::SilentPort;
using orvanta::testing::TricklingServer;
using namespace std::chrono_literals;

// QFETCH and addColumn carry values through Qt's meta-type system, which doesn't know these two
// types by itself. The macro has to stand outside any namespace and before the first use as a
// column type.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(orvanta::FormFields)

namespace {

// Reads the bytes as UTF-8, so that QCOMPARE prints legible text when it fails. Bytes that aren't
// valid UTF-8 turn into replacement characters, so a check on raw bytes must use QByteArray
// instead.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Registers /set?name=N (sets the cookie N=1) and /check (answers with the Cookie header sent).
void serve_cookies(FakeHttpServer& server) {
    // With name=sid the reply carries "sid=1; Path=/". The path puts the cookie in scope for the
    // whole server, /check included.
    server.on(FakeHttpServer::GET, "/set", [](const httplib::Request& request, auto& response) {
        response.set_header("Set-Cookie", request.get_param_value("name") + "=1; Path=/");
        response.set_content("set", "text/plain");
    });
    // A request without a Cookie header gets an empty body, so an empty answer means that no
    // cookie was sent.
    server.on(FakeHttpServer::GET, "/check", [](const httplib::Request& request, auto& response) {
        response.set_content(request.get_header_value("Cookie"), "text/plain");
    });
}

// The heap that the process holds in use, mapped blocks included; 0 where the C library cannot
// tell or a sanitizer's allocator stands in for it.
std::size_t heap_in_use() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Large blocks that glibc maps one by one are counted in hblkhd and not in uordblks. Both are
    // needed, or a leaked large buffer would go unseen.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    // Callers must take 0 as "unknown", not as an empty heap; the burst test skips its memory
    // check on it.
    return 0;
#endif
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the rows for
// the slot it is named after. Renaming one of a pair without the other leaves the test with no
// rows. QVERIFY and QCOMPARE return from the enclosing function on failure, so later lines may
// rely on earlier checks.
class TestHttpClient : public QObject {
    Q_OBJECT

  private slots:
    // Runs before the first test, while no other thread uses curl yet. If it fails, Qt Test runs
    // none of the tests.
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    // Pairs with the initialisation above and runs after the last test, when the threads that
    // tests started have been joined.
    void cleanupTestCase() { curl_global_cleanup(); }

    // Rows pin down form encoding: letters, digits and "-._~" stay, a space becomes "+", and other
    // bytes become "%" with two hex digits.
    void form_encode_data() {
        QTest::addColumn<FormFields>("fields");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("nothing") << FormFields{} << std::string();
        QTest::newRow("unreserved kept")
            << FormFields{{"aZ09", "-._~"}} << std::string("aZ09=-._~");
        QTest::newRow("space is plus") << FormFields{{"q", "a b  c"}} << std::string("q=a+b++c");
        // Keys are escaped as well as values: "k&=" becomes "k%26%3D". A literal "+" has to become
        // "%2B", since a bare "+" already stands for a space.
        QTest::newRow("reserved escaped") << FormFields{{"k&=", "a+b&c=d/e?f#%"}}
                                          << std::string("k%26%3D=a%2Bb%26c%3Dd%2Fe%3Ff%23%25");
        // Escaping works on bytes, not characters: "ñ" is the two bytes C3 B1 in UTF-8 and so
        // gives two escapes.
        QTest::newRow("utf-8 bytes, upper-case hex")
            << FormFields{{"n", "ñé"}} << std::string("n=%C3%B1%C3%A9");
        // Fields are neither sorted nor dropped: "a" stays between "z" and "m", and its empty
        // value still gets the "=".
        QTest::newRow("order kept, empty value")
            << FormFields{{"z", "1"}, {"a", ""}, {"m", "3"}} << std::string("z=1&a=&m=3");
        QTest::newRow("line break escaped")
            << FormFields{{"x", "a\r\nb"}} << std::string("x=a%0D%0Ab");
    }
    void form_encode() {
        // The names and types fetched here must match the columns added in the _data slot, or the
        // test aborts at run time.
        QFETCH(FormFields, fields);
        QFETCH(std::string, expected);
        QCOMPARE(q(orvanta::form_encode(fields)), q(expected));
    }

    // Rows fix where a query ends: at a space, at a line break or at the end of the text. What
    // follows it is kept.
    void without_url_queries_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("no url") << std::string("Could not resolve host: orvanta.invalid")
                                << std::string("Could not resolve host: orvanta.invalid");
        QTest::newRow("query up to space")
            << std::string("Failed for https://h.test/api/update?token=abc&x=1 after 3 ms")
            << std::string("Failed for https://h.test/api/update after 3 ms");
        QTest::newRow("query up to end")
            << std::string("see http://h/p?token=s3cret") << std::string("see http://h/p");
        QTest::newRow("query up to line break")
            << std::string("a?token=s\nnext line") << std::string("a\nnext line");
        // The search goes on after the first cut; stopping there would leave "?t=2" in the text.
        QTest::newRow("two urls") << std::string("http://a/x?t=1 -> http://b/y?t=2 done")
                                  << std::string("http://a/x -> http://b/y done");
    }
    void without_url_queries() {
        QFETCH(std::string, text);
        QFETCH(std::string, expected);
        QCOMPARE(q(orvanta::without_url_queries(text)), q(expected));
    }

    // The charset name comes back spelled as the header has it, without quotes. A header that is
    // empty or names no charset gives an empty string.
    void charset_of_data() {
        QTest::addColumn<std::string>("content_type");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("none") << std::string("text/plain") << std::string();
        QTest::newRow("plain") << std::string("text/plain; charset=ISO-8859-1")
                               << std::string("ISO-8859-1");
        // The parameter name is matched whatever its letter case, and the space after the
        // semicolon is optional.
        QTest::newRow("no space, capitals")
            << std::string("text/html;CHARSET=utf-8") << std::string("utf-8");
        QTest::newRow("quoted, after another parameter")
            << std::string("text/plain; format=flowed; charset=\"windows-1252\"")
            << std::string("windows-1252");
        QTest::newRow("empty header") << std::string() << std::string();
    }
    void charset_of() {
        QFETCH(std::string, content_type);
        QFETCH(std::string, expected);
        QCOMPARE(q(orvanta::charset_of(content_type)), q(expected));
    }

    // With an empty or unknown charset the body passes through unchanged; otherwise text()
    // converts it to UTF-8.
    void text_decodes_declared_charset_data() {
        QTest::addColumn<std::string>("charset");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("none: as is")
            << std::string() << std::string("caf\xC3\xA9") << std::string("café");
        QTest::newRow("utf-8") << std::string("UTF-8") << std::string("\xE2\x80\x94")
                               << std::string("—");
        QTest::newRow("iso-8859-1")
            << std::string("ISO-8859-1") << std::string("caf\xE9 \xF1") << std::string("café ñ");
        QTest::newRow("latin1") << std::string("latin1") << std::string("\xBF\xD1")
                                << std::string("¿Ñ");
        // Bytes 80 to 9F are printable in windows-1252 but control characters in ISO-8859-1, so
        // this row tells the two decoders apart.
        QTest::newRow("windows-1252 high range")
            << std::string("windows-1252") << std::string("\x80 \x93x\x94 \x85")
            << std::string("€ “x” …");
        // The explicit length 4 matters: without it the string would end at the first zero byte
        // and hold just "h". The four bytes make two little-endian units, 0068 and 00F1.
        QTest::newRow("utf-16le") << std::string("utf-16le") << std::string("h\0\xF1\0", 4)
                                  << std::string("hñ");
        QTest::newRow("unknown: as is")
            << std::string("x-no-such-charset") << std::string("ok") << std::string("ok");
    }
    void text_decodes_declared_charset() {
        QFETCH(std::string, charset);
        QFETCH(std::string, body);
        QFETCH(std::string, expected);
        // Filled in by hand, so decoding is tested apart from any transfer.
        HttpResult result;
        result.completed = true;
        result.charset = charset;
        result.body = body;
        QCOMPARE(q(result.text()), q(expected));
    }

    void get_sends_query_in_order_and_requested_headers() {
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/echo", 200, "fine");
        // The keys are out of alphabetical order on purpose, so a client that sorts them would
        // fail the target check below.
        HttpRequest request =
            get_request(server.base_url() + "/echo", {{"b", "2"}, {"a", "x y"}, {"c", "ñ"}});
        request.headers.push_back({"X-Probe", "one"});

        const HttpResult result = http_perform(request);

        QVERIFY2(result.completed, result.error.c_str());
        QCOMPARE(result.status, 200L);
        QCOMPARE(q(result.body), QStringLiteral("fine"));
        const auto requests = server.requests();
        // Stops the test before requests[0] could be read from an empty list, and shows that the
        // call was sent once, without a retry.
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(q(requests[0].method), QStringLiteral("GET"));
        // The query goes through the same encoding as a form: the space in "x y" is "+", and "ñ"
        // is its two UTF-8 bytes.
        QCOMPARE(q(requests[0].target), QStringLiteral("/echo?b=2&a=x+y&c=%C3%B1"));
        QCOMPARE(q(requests[0].header("X-Probe")), QStringLiteral("one"));
        QVERIFY(requests[0].body.empty());
        // No User-Agent unless a caller asks for one.
        QVERIFY(!requests[0].has_header("User-Agent"));
    }

    void post_sends_body_and_content_type_data() {
        QTest::addColumn<bool>("json");
        QTest::addColumn<std::string>("content_type");
        QTest::addColumn<std::string>("body");
        QTest::newRow("json") << true << std::string("application/json")
                              << std::string(R"({"username":"ana","password":"a b&c"})");
        // The body column is only the expected text in this row. The test builds the form from raw
        // fields, so "a/b" must arrive as "a%2Fb" and "x y" as "x+y".
        QTest::newRow("form") << false << std::string("application/x-www-form-urlencoded")
                              << std::string("code=a%2Fb&verifier=x+y");
    }
    void post_sends_body_and_content_type() {
        QFETCH(bool, json);
        QFETCH(std::string, content_type);
        QFETCH(std::string, body);
        FakeHttpServer server;
        server.reply(FakeHttpServer::POST, "/in", 200, R"({"ok":true})", "application/json");
        const std::string url = server.base_url() + "/in";
        // The JSON body is handed over ready-made and must arrive byte for byte; the form body is
        // encoded by post_form_request.
        const HttpRequest request =
            json ? post_json_request(url, body)
                 : post_form_request(url, {{"code", "a/b"}, {"verifier", "x y"}});

        const HttpResult result = http_perform(request);

        QVERIFY2(result.completed, result.error.c_str());
        QCOMPARE(q(result.body), QStringLiteral(R"({"ok":true})"));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(q(requests[0].method), QStringLiteral("POST"));
        QCOMPARE(q(requests[0].header("Content-Type")), q(content_type));
        QCOMPARE(q(requests[0].body), q(body));
        // With an Expect header curl may hold the body back until the server sends an interim
        // reply, so the request must go out without one.
        QVERIFY(!requests[0].has_header("Expect"));
    }

    void reply_gives_status_body_and_charset() {
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/missing", 404, "no est\xE1",
                     "text/plain; charset=ISO-8859-1");

        // An error status is still a completed call: completed says that a whole reply came, and
        // status says what the server thought of the request.
        const HttpResult result = http_perform(get_request(server.base_url() + "/missing"));

        QVERIFY2(result.completed, result.error.c_str());
        QCOMPARE(result.status, 404L);
        // Compared as bytes because a lone E1 isn't valid UTF-8, and q() would replace it. body
        // keeps what the server sent, and text() alone converts it.
        QCOMPARE(QByteArray::fromStdString(result.body), QByteArray("no est\xE1"));
        QCOMPARE(q(result.charset), QStringLiteral("ISO-8859-1"));
        QCOMPARE(q(result.text()), QStringLiteral("no está"));
    }

    void redirects_are_followed_data() {
        QTest::addColumn<int>("status");
        // Each status gets its own row, named after its number, so a failure tells which kind of
        // redirect broke.
        for (int status : {301, 302, 303, 307, 308}) {
            QTest::addRow("%d", status) << status;
        }
    }
    void redirects_are_followed() {
        QFETCH(int, status);
        FakeHttpServer server;
        // The chain has one redirect to a bare path and one to a full URL, so both forms of target
        // are covered in each row.
        server.redirect(FakeHttpServer::GET, "/old", "/middle", status);
        server.redirect(FakeHttpServer::GET, "/middle", server.base_url() + "/new", status);
        server.reply(FakeHttpServer::GET, "/new", 200, "moved here");

        const HttpResult result = http_perform(get_request(server.base_url() + "/old"));

        QVERIFY2(result.completed, result.error.c_str());
        QCOMPARE(result.status, 200L);
        QCOMPARE(q(result.body), QStringLiteral("moved here"));
        // Three requests, /old, /middle and /new, prove that both hops really went through the
        // server.
        QCOMPARE(server.requests().size(), std::size_t(3));
    }

    // Each failure names what went wrong and where, and never the query. {host} stands for the
    // port that the scenario calls.
    void failures_describe_without_query_data() {
        // The scenario word does double duty: the test picks its set-up by it and, for most rows
        // served by the fake server, also uses it as the path. A new row needs a handler of the
        // same name or its own branch below.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("expected");
        QTest::newRow("connection refused") << "refused"
                                            << "{host} rechazó la conexión";
        QTest::newRow("redirects never end") << "loop"
                                             << "demasiadas redirecciones desde {host}";
        // The text names the host the call was at when it failed, not the one it started at.
        QTest::newRow("redirected to a refusing port") << "elsewhere"
                                                       << "{host} rechazó la conexión";
        const QString idle = QStringLiteral("{host} no envió datos durante 300 milisegundos");
        QTest::newRow("silent after connecting") << "silent" << idle;
        QTest::newRow("stalls after the headers") << "headers" << idle;
        QTest::newRow("stalls inside the body") << "body" << idle;
        QTest::newRow("endless body") << "endless"
                                      << "la respuesta de {host} ocupa más de 1 MiB";
        QTest::newRow("TLS to a plain HTTP port") << "tls"
                                                  << "falló la conexión segura (TLS) con {host}";
        QTest::newRow("closed without a reply") << "nothing"
                                                << "{host} cerró la conexión sin responder";
        QTest::newRow("reply broken off") << "broken"
                                          << "la respuesta de {host} llegó incompleta";
    }
    void failures_describe_without_query() {
        QFETCH(QString, scenario);
        QFETCH(QString, expected);
        RefusingPort refusing;
        FakeHttpServer server;
        // Redirects to itself, so the call can end only when the client's limit on redirects is
        // reached.
        server.redirect(FakeHttpServer::GET, "/loop", "/loop");
        // The target carries a secret of its own, so the error text must leave out the query of a
        // redirect as well as that of the first URL.
        server.redirect(FakeHttpServer::GET, "/elsewhere", refusing.base_url() + "/x?token=s3cret");
        server.on(FakeHttpServer::GET, "/silent",
                  [&server](const auto&, auto&) { server.stall_until_released(); });
        // The provider runs once the headers have gone out, so the stall falls between headers and
        // body, unlike /silent, which stalls before any reply.
        server.on(FakeHttpServer::GET, "/headers", [&server](const auto&, auto& response) {
            response.set_chunked_content_provider("text/plain", [&server](size_t, auto&) {
                server.stall_until_released();
                return false;
            });
        });
        server.on(FakeHttpServer::GET, "/body", [&server](const auto&, auto& response) {
            response.set_chunked_content_provider(
                "text/plain", [&server](size_t offset, httplib::DataSink& sink) {
                    // The first call has offset 0 and sends four bytes. The next has offset 4 and
                    // stalls, which leaves the client with part of a body.
                    if (offset == 0) return sink.write("good", 4);
                    server.stall_until_released();
                    return false;
                });
        });
        server.on(FakeHttpServer::GET, "/endless", [](const auto&, auto& response) {
            response.set_chunked_content_provider(
                "text/plain", [chunk = std::string(64 * 1024, 'x')](size_t, auto& sink) {
                    // The stream never says it is done. Sixteen chunks of 64 KiB fill the 1 MiB
                    // cap exactly, and the next one goes over it.
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        // Raw replies: none at all, and one shorter than its length says.
        std::optional<LateServer> raw;
        if (scenario == "nothing") raw.emplace(0ms, 0ms, "");
        if (scenario == "broken") {
            // The header promises 100 bytes but just 16 follow, so the reply breaks off partway
            // through the body.
            raw.emplace(0ms, 0ms, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ngood 203.0.113.7");
        }
        // From here on, host is the one the error text must name. It is the fake server unless the
        // scenario uses another port.
        std::string host = server.host();
        if (scenario == "refused" || scenario == "elsewhere") host = refusing.host();
        if (raw) host = raw->host();
        const std::string scheme = scenario == "tls" ? "https://" : "http://";
        // The redirect row is the one case where the call starts at one host and fails at another:
        // it starts at the fake server, while the error must name the refusing port.
        const std::string start = scenario == "elsewhere" ? server.host() : host;
        // Refused, raw and TLS calls get no HTTP handler, so their path doesn't matter.
        const std::string path =
            scenario == "refused" || raw || scenario == "tls" ? "/x" : "/" + scenario.toStdString();
        HttpRequest request =
            get_request(scheme + start + path, {{"token", "s3cret token"}, {"user", "ana"}});
        request.connect_timeout = std::chrono::milliseconds(2000);
        // Only the stalling rows need a short idle limit; on a loaded machine it could cut the
        // others short with the wrong failure.
        const bool stalls = scenario == "silent" || scenario == "headers" || scenario == "body";
        request.idle_timeout = std::chrono::milliseconds(stalls ? 300 : 10000);

        const HttpResult result = http_perform(request);

        QVERIFY(!result.completed);
        const QString error = q(result.error);
        // Checked apart from the exact text below, so a leaked query is reported as such and not
        // merely as a different wording.
        QVERIFY2(!error.contains("s3cret") && !error.contains("token") && !error.contains('?'),
                 result.error.c_str());
        // Changes the local copy that QFETCH made, not the row itself. Ports differ from run to
        // run, so the host can't be written in the table.
        expected.replace("{host}", q(host));
        QCOMPARE(error, expected);
    }

    // The idle rule bounds each gap between bytes, not the whole call.
    void slow_steady_reply_completes() {
        FakeHttpServer server;
        server.on(FakeHttpServer::GET, "/slow", [](const auto&, auto& response) {
            response.set_chunked_content_provider(
                "text/plain", [](size_t offset, httplib::DataSink& sink) {
                    // Fifteen bytes at 100 ms each take about 1.5 s, longer than the 1 s idle
                    // limit, yet no single gap comes near it. A limit applied to the whole call
                    // would fail here.
                    if (offset >= 15) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return sink.write("z", 1);
                });
        });
        HttpRequest request = get_request(server.base_url() + "/slow");
        request.idle_timeout = std::chrono::milliseconds(1000);

        const HttpResult result = http_perform(request);

        QVERIFY2(result.completed, result.error.c_str());
        QCOMPARE(q(result.body), QString(15, 'z'));
    }

    // A slow connection set-up and a slow first byte each stay within their own limit: the idle
    // clock starts only once the connection exists. The server lets the client in at its third
    // try, about 3 s after the first; curl looks at the clock about once a second, so every
    // moment here is a second or so away from the limits.
    void idle_clock_starts_once_connected_data() {
        // The idle limit is 2500 ms. Answering 1500 ms after the connection is within it, though
        // about 4.5 s have passed since the start; answering after 4000 ms is not.
        QTest::addColumn<int>("answer_after_ms");
        QTest::addColumn<bool>("completes");
        QTest::newRow("first byte within the idle limit of the connection") << 1500 << true;
        QTest::newRow("first byte beyond it") << 4000 << false;
    }
    void idle_clock_starts_once_connected() {
        QFETCH(int, answer_after_ms);
        QFETCH(bool, completes);
        LateServer server(1500ms, std::chrono::milliseconds(answer_after_ms),
                          "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngood");
        HttpRequest request = get_request(server.base_url() + "/late");
        // Far above the 3 s or so that connecting takes, so the connect limit can't be what ends
        // either row.
        request.connect_timeout = 10000ms;
        request.idle_timeout = 2500ms;

        QElapsedTimer call;
        call.start();
        const HttpResult result = http_perform(request);
        const qint64 elapsed_ms = call.elapsed();

        // Rules out a call that never connected: without this, the failing row could be about the
        // connection and not about the first byte.
        QVERIFY(server.accepted_a_client());
        if (completes) {
            QVERIFY2(result.completed, result.error.c_str());
            QCOMPARE(q(result.body), QStringLiteral("good"));
            // The fixture did its part: the call as a whole outlasted the idle limit.
            QVERIFY2(elapsed_ms > 2500, qPrintable(QString::number(elapsed_ms)));
        } else {
            QVERIFY(!result.completed);
            QCOMPARE(q(result.error),
                     q(server.host()) + " no envió datos durante 2500 milisegundos");
        }
    }

    // However the server keeps the call going, it ends at its limit, and the text names the
    // limit that ended it. A connection that is never made ends at whichever limit comes first.
    // Bytes of a status line or header that is still coming are reply data too: such a reply is
    // slow, not idle. {host} stands for the port that is called.
    void whole_call_is_limited_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("connect_ms");
        QTest::addColumn<int>("call_ms");
        QTest::addColumn<QString>("expected");
        // The client writes whole seconds as seconds and other spans in milliseconds: 2000 ms
        // reads "2 segundos", while 800 ms keeps its unit.
        const QString over_call =
            QStringLiteral("{host} no terminó de responder en 800 milisegundos");
        const QString slow = QStringLiteral("{host} no terminó de responder en 2 segundos");
        QTest::newRow("reply trickles a byte at a time") << "trickle" << 10000 << 800 << over_call;
        QTest::newRow("status line trickles a byte at a time")
            << "status line" << 10000 << 2000 << slow;
        QTest::newRow("a header trickles a byte at a time") << "header" << 10000 << 2000 << slow;
        QTest::newRow("status line stops halfway")
            << "halfway" << 10000 << 10000 << "{host} no envió datos durante 1 segundo";
        // The two unconnected rows swap the limits of 800 and 10000 ms, so each shows that the
        // smaller one ends the call and is named in the text.
        QTest::newRow("connection never made") << "unconnected" << 10000 << 800 << over_call;
        QTest::newRow("connection never made, connect limit first")
            << "unconnected" << 800 << 10000 << "{host} no aceptó la conexión en 800 milisegundos";
    }
    void whole_call_is_limited() {
        QFETCH(QString, scenario);
        QFETCH(int, connect_ms);
        QFETCH(int, call_ms);
        QFETCH(QString, expected);
        FakeHttpServer server;
        server.trickle(FakeHttpServer::GET, "/trickle", 100ms);
        // With this negative delay it serves the rows where a connection is never made.
        LateServer never_accepting(-1ms, 0ms);
        // A byte every 250 ms, four times within the idle limit.
        std::optional<TricklingServer> raw;
        // The line has 15 bytes, so at 250 ms a byte it needs at least 3.5 s. The 2 s call limit
        // therefore falls while the status line is still coming.
        if (scenario == "status line") raw.emplace("HTTP/1.1 200 OK", 250ms, true);
        // At 50 ms a byte, the 17 bytes of the status line are through in under a second, so the 2
        // s limit falls after it, in the header.
        if (scenario == "header") raw.emplace("HTTP/1.1 200 OK\r\nX-Slow: ", 50ms, true);
        // Ten bytes take about half a second, then nothing more comes. The idle limit of 1 s ends
        // the call long before its 10 s limit.
        if (scenario == "halfway") raw.emplace("HTTP/1.1 2", 50ms, false);
        // The port that never accepts is the default; a raw server, when the scenario made one,
        // replaces it on the next line.
        std::string host = scenario == "trickle" ? server.host() : never_accepting.host();
        if (raw) host = raw->host();
        HttpRequest request =
            get_request("http://" + host + (scenario == "trickle" ? "/trickle" : "/x"));
        request.connect_timeout = std::chrono::milliseconds(connect_ms);
        request.idle_timeout = 1000ms;
        request.call_limit = std::chrono::milliseconds(call_ms);

        const HttpResult result = http_perform(request);

        QVERIFY(!result.completed);
        QCOMPARE(q(result.error), expected.replace("{host}", q(host)));
    }

    void reply_is_capped_per_call_data() {
        QTest::addColumn<qulonglong>("cap");         // 0: the request's own default
        QTest::addColumn<qulonglong>("body_bytes");  // 0: a body without end
        QTest::addColumn<bool>("cut_long_reply");
        QTest::addColumn<QString>("failure");  // null: the call completes; {host}: the server's
        const qulonglong kib64 = 64 * 1024;
        const qulonglong mib = 1024 * 1024;
        // The cap is inclusive: 65536 bytes pass a cap of 65536, and 65537 fail.
        QTest::newRow("exactly the cap") << kib64 << kib64 << false << QString();
        QTest::newRow("one byte more")
            << kib64 << kib64 + 1 << false
            << QStringLiteral("la respuesta de {host} ocupa más de 64 KiB");
        QTest::newRow("default cap holds 1 MiB") << 0ull << mib << false << QString();
        QTest::newRow("endless body, default cap")
            << 0ull << 0ull << false << QStringLiteral("la respuesta de {host} ocupa más de 1 MiB");
        // A reply that just fits isn't marked as cut, even with cutting allowed; the mark means
        // that bytes were really dropped.
        QTest::newRow("exactly the cap, cutting") << kib64 << kib64 << true << QString();
        QTest::newRow("one byte more, cut") << kib64 << kib64 + 1 << true << QString();
        QTest::newRow("endless body, cut") << kib64 << 0ull << true << QString();
    }
    void reply_is_capped_per_call() {
        QFETCH(qulonglong, cap);
        QFETCH(qulonglong, body_bytes);
        QFETCH(bool, cut_long_reply);
        QFETCH(QString, failure);
        FakeHttpServer server;
        // Set up in every row, but with body_bytes at 0 it would send an empty body, so those rows
        // call /endless instead.
        server.reply(FakeHttpServer::GET, "/sized", 200, std::string(body_bytes, 'b'));
        server.endless(FakeHttpServer::GET, "/endless", std::string(16 * 1024, 'e'));
        HttpRequest request =
            get_request(server.base_url() + (body_bytes == 0 ? "/endless" : "/sized"));
        // Leaves the request's own default in place for cap 0, so the rows with 0 test that
        // default and not a copy of it.
        if (cap != 0) request.max_reply_bytes = cap;
        request.cut_long_reply = cut_long_reply;

        const HttpResult result = http_perform(request);

        if (failure.isNull()) {
            QVERIFY2(result.completed, result.error.c_str());
            QCOMPARE(result.status, 200L);
            // A cut reply is a success of exactly cap bytes: 65537 bytes against 65536 give cut =
            // true and a body of 65536. Rows that get here with a longer body all set a cap, so
            // cap isn't 0 where the size is compared.
            const bool longer = body_bytes == 0 || body_bytes > request.max_reply_bytes;
            QCOMPARE(result.cut, longer);
            QCOMPARE(result.body.size(), std::size_t(longer ? cap : body_bytes));
        } else {
            QVERIFY(!result.completed);
            QCOMPARE(q(result.error), failure.replace("{host}", q(server.host())));
        }
    }

    // Many calls at once, each against a body without end: every one stops at its own cap, and
    // once they have ended the heap holds what it held before.
    void burst_of_calls_gives_its_memory_back() {
        FakeHttpServer server;
        server.endless(FakeHttpServer::GET, "/endless", std::string(64 * 1024, 'e'));
        const std::string url = server.base_url() + "/endless";
        http_perform(get_request(url));  // libraries' one-time set-up is not part of the burst

        // Taken after the warm-up call and before the test's own vectors and threads exist, so
        // they count towards the slack.
        const std::size_t before = heap_in_use();
        constexpr int CALLS = 50;
        // Sized in advance: each thread writes its own element, which needs no lock as long as the
        // vector isn't resized while they run.
        std::vector<std::string> errors(CALLS);
        std::vector<std::thread> threads;
        // The fake server answers a few connections at a time; the others wait their turn,
        // which under a sanitizer on a busy machine takes longer than the usual idle limit.
        HttpRequest request = get_request(url);
        // Limits this long leave the size cap as the one thing that should end a call, even for
        // those waiting in the queue.
        request.idle_timeout = std::chrono::minutes(2);
        request.call_limit = std::chrono::minutes(3);
        for (int call = 0; call < CALLS; ++call) {
            // call is captured by value, since the loop goes on changing it. The shared request
            // must stay unchanged until the threads are joined. Errors are stored and not compared
            // here, because a failing QCOMPARE would only leave the lambda.
            threads.emplace_back(
                [&errors, &request, call] { errors[call] = http_perform(request).error; });
        }
        // Neither the errors nor the heap may be read before this point, while calls still hold
        // buffers and write results.
        for (std::thread& thread : threads) thread.join();
        const std::size_t after = heap_in_use();

        const QString too_large = "la respuesta de " + q(server.host()) + " ocupa más de 1 MiB";
        for (const std::string& error : errors) QCOMPARE(q(error), too_large);
        // Comes after the error checks, so those count even where the heap can't be measured.
        if (before == 0) QSKIP("the heap in use cannot be read with this allocator");
        // Spread over 50 calls, 8 MiB is about 164 KiB each. Keeping even a fifth of the 1 MiB
        // bodies would go past it.
        constexpr std::size_t SLACK = 8 * 1024 * 1024;  // a burst holds 50 MiB or more at its peak
        // The slack is added to before and not compared with after - before, which would wrap
        // round to a huge number if the heap had shrunk.
        QVERIFY2(
            after < before + SLACK,
            qPrintable(QStringLiteral("%1 bytes in use before, %2 after").arg(before).arg(after)));
    }

    // Every call speaks HTTP only: another scheme is refused before anything is read or
    // connected, in the first request and in a redirect.
    void only_http_and_https_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("file URL") << "file";
        QTest::newRow("ftp URL") << "ftp";
        QTest::newRow("redirect to ftp") << "redirect";
    }
    void only_http_and_https() {
        QFETCH(QString, scenario);
        QTemporaryFile local;
        QVERIFY(local.open());
        // The file exists and has content, so the call can't fail merely for want of something to
        // read, and a body that did get read would show in the failure message.
        local.write("good 203.0.113.7");
        // Pushes the text out of Qt's buffer, so another reader of the file would find it.
        local.flush();
        // Listens where the ftp URLs point and records whether anyone connected, which an error
        // text alone couldn't prove.
        SilentPort ftp;
        const std::string ftp_url = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/reply.txt";
        FakeHttpServer server;
        server.redirect(FakeHttpServer::GET, "/moved", ftp_url);
        const std::string url = scenario == "file"  ? "file://" + local.fileName().toStdString()
                                : scenario == "ftp" ? ftp_url
                                                    : server.base_url() + "/moved";
        HttpRequest request = get_request(url);
        // Keeps the test short if the client did connect: the port stays silent, so the idle limit
        // would end the call.
        request.connect_timeout = 2000ms;
        request.idle_timeout = 500ms;

        const HttpResult result = http_perform(request);

        QVERIFY2(!result.completed, result.body.c_str());
        // Tells a refused scheme from a timeout or a missing file, which would also leave the call
        // incomplete.
        QVERIFY2(q(result.error).contains(QStringLiteral("Protocol")), result.error.c_str());
        QVERIFY(!ftp.was_connected());
    }

    void session_keeps_cookies_between_calls() {
        FakeHttpServer server;
        serve_cookies(server);
        ServiceSession session;

        // Asked before any cookie is set, so the answer after it can only come from the /set call
        // in between.
        const HttpResult before = session.perform(get_request(server.base_url() + "/check"));
        session.perform(get_request(server.base_url() + "/set", {{"name", "sid"}}));
        const HttpResult after = session.perform(get_request(server.base_url() + "/check"));

        // Comes first because a failed call could have an empty body too and would then pass for
        // "no cookies".
        QVERIFY2(before.completed && after.completed, (before.error + after.error).c_str());
        QCOMPARE(q(before.body), QString());
        QCOMPARE(q(after.body), QStringLiteral("sid=1"));
    }

    void session_shares_cookies_between_concurrent_threads() {
        // Declared before the server, so destroyed after it: the /meet handler uses the mutex, the
        // condition and the counter by reference from the server's threads.
        std::mutex mutex;
        std::condition_variable both_arrived;
        int arrivals = 0;
        FakeHttpServer server;
        serve_cookies(server);
        // Answers only once both threads' calls are in flight together.
        server.on(
            FakeHttpServer::GET, "/meet", [&](const httplib::Request& request, auto& response) {
                std::unique_lock lock(mutex);
                ++arrivals;
                both_arrived.notify_all();
                // Waiting gives up the lock, so the second handler can get in and count itself.
                // The predicate covers a notification sent before the wait began. If the session
                // ran calls one after the other, the first would wait 10 s and answer "alone".
                const bool together = both_arrived.wait_for(lock, std::chrono::seconds(10),
                                                            [&] { return arrivals >= 2; });
                response.set_header("Set-Cookie", request.get_param_value("name") + "=1; Path=/");
                response.set_content(together ? "together" : "alone", "text/plain");
            });
        ServiceSession session;
        HttpResult first;
        HttpResult second;

        // Both threads use the one session at the same time but write to separate results, so only
        // the session itself is shared.
        std::thread one([&] {
            first = session.perform(get_request(server.base_url() + "/meet", {{"name", "one"}}));
        });
        std::thread two([&] {
            second = session.perform(get_request(server.base_url() + "/meet", {{"name", "two"}}));
        });
        one.join();
        two.join();
        // Made after both joins, so both replies and their cookies have been taken in before the
        // session is asked what it holds.
        const HttpResult check = session.perform(get_request(server.base_url() + "/check"));

        QCOMPARE(q(first.body), QStringLiteral("together"));
        QCOMPARE(q(second.body), QStringLiteral("together"));
        QVERIFY2(check.completed, check.error.c_str());
        // The header joins cookies with "; ", and their order depends on which reply came first,
        // so the test looks for each and not for one fixed string.
        const QStringList cookies = q(check.body).split("; ");
        QVERIFY2(cookies.contains("one=1") && cookies.contains("two=1"), check.body.c_str());
    }

    void plain_calls_and_new_sessions_carry_no_cookies() {
        FakeHttpServer server;
        serve_cookies(server);
        // Gets a cookie first, so a jar shared between sessions or with plain calls would show up
        // in the checks that follow.
        ServiceSession used;
        used.perform(get_request(server.base_url() + "/set", {{"name", "sid"}}));
        // A plain call that is itself given a cookie: the next plain call must not send it back.
        http_perform(get_request(server.base_url() + "/set", {{"name", "plain"}}));

        const HttpResult plain = http_perform(get_request(server.base_url() + "/check"));
        ServiceSession fresh;
        const HttpResult fresh_check = fresh.perform(get_request(server.base_url() + "/check"));

        QVERIFY2(plain.completed && fresh_check.completed,
                 (plain.error + fresh_check.error).c_str());
        // Requests come in call order: two to /set, then the plain and the fresh check at
        // positions 2 and 3. This is a copy, so the later call from the used session isn't in it.
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(4));
        QVERIFY(!requests[2].has_header("Cookie"));
        QVERIFY(!requests[3].has_header("Cookie"));
        // The used session still holds its own cookie and only that one.
        const HttpResult used_check = used.perform(get_request(server.base_url() + "/check"));
        QCOMPARE(q(used_check.body), QStringLiteral("sid=1"));
    }
};

// Supplies main() with an application object that needs no display. The .moc include has to follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
