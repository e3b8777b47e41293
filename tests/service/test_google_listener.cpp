// The loopback listener of Google sign-in on real sockets: what it takes from the one request,
// the bytes it answers with, and that it handles one request and then is gone.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <QTcpSocket>
#include <QtTest>
#include <mutex>
#include <thread>

#include "service/loopback_listener.h"
#include "support/loopback_probe.h"
#include "support/message_recorder.h"

using orvanta::CallbackCapture;
using orvanta::LoopbackListener;
using orvanta::testing::MessageRecorder;
using orvanta::testing::port_refuses;
using Handler = orvanta::LoopbackListener::CallbackHandler;

namespace {

// Ends the client's sending side only, as a browser may once its request is written.
void shut_sending_side(QTcpSocket& socket) {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(socket.socketDescriptor()), SD_SEND);
#else
    ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
#endif
}

// The replies are compared byte for byte with this text, so a change to the listener's page has to
// be made here too.
const QByteArray PAGE_COMPLETED =
    "<!doctype html><html lang='es'><head><meta charset='utf-8'><title>Orvanta</title></head>"
    "<body style='font-family:system-ui,sans-serif;background:#0a0c12;color:#eef0f4;margin:0;"
    "min-height:100vh;display:flex;align-items:center;justify-content:center'>"
    "<p style='font-size:1.05rem'>Ya puedes cerrar esta pestaña y volver a la aplicación "
    "Orvanta.</p></body></html>";
// Expected when a GET was captured but carries an error or no code.
const QByteArray PAGE_FAILED =
    "<!doctype html><html lang='es'><head><meta charset='utf-8'><title>Orvanta</title></head>"
    "<body style='font-family:system-ui,sans-serif;background:#0a0c12;color:#eef0f4;margin:0;"
    "min-height:100vh;display:flex;align-items:center;justify-content:center'>"
    "<p style='font-size:1.05rem'>No se pudo completar el inicio de sesión. Vuelve a la "
    "aplicación e inténtalo de nuevo.</p></body></html>";

// Builds the whole expected reply, with the header order fixed. The length counts bytes and not
// characters: the "ñ" of "pestaña" adds two, since the page is UTF-8.
QByteArray page_reply(const QByteArray& page) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// Filled on the client's thread and read by the test only after that thread is joined, so it needs
// no lock.
struct ClientVisit {
    // Kept apart from `response`, because an empty response is the expected result of some rows.
    bool connected = false;
    QByteArray response;
};

// A client that sends `chunks` with short pauses between them, may end its sending side, and
// then reads until the listener closes the connection.
ClientVisit visit(int port, const QByteArrayList& chunks, bool end_sending) {
    ClientVisit result;
    // The socket is created, used and destroyed on the calling thread. Its blocking waits work
    // there without an event loop.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000)) {
        return result;
    }
    result.connected = true;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        if (i > 0) {
            // Gives each piece time to arrive alone. Written back to back, the pieces could reach
            // the listener in a single read.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        socket.write(chunks[i]);
        // `write` only fills Qt's buffer. The wait hands the bytes to the system, which must
        // happen before the sending side is shut on the raw descriptor.
        socket.waitForBytesWritten(5000);
    }
    if (end_sending) {
        shut_sending_side(socket);
    }
    // The wait fails when the listener closes the connection, or after 10 seconds without data,
    // and either ends the loop.
    while (socket.waitForReadyRead(10000)) {
        result.response += socket.readAll();
    }
    // Takes what is still buffered after the last wait has failed, such as bytes that came
    // together with the close.
    result.response += socket.readAll();
    return result;
}

}  // namespace

// QtTest runs the private slots in the order declared and feeds each test from the slot of the
// same name ending in `_data`. `initTestCase` runs once before all of them, and `cleanup` after
// each test and each data row.
class TestGoogleListener : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void capture_from_target_data();
    void capture_from_target();
    void replies_data();
    void replies();
    void only_the_first_connection_is_handled();
};

void TestGoogleListener::initTestCase() {
    // The listener must write no log line: every message of the process is recorded.
    MessageRecorder::install();
}

void TestGoogleListener::cleanup() {
    const QStringList messages = MessageRecorder::take();
    // A recorded message fails the row that has just run, and the joined messages become the
    // failure text.
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
}

// Each row is a request target as it stands in the request line, followed by the code, state and
// error expected from it. An empty text stands for a parameter that is absent or was dropped.
void TestGoogleListener::capture_from_target_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("error");

    QTest::newRow("plain") << QByteArray("/?state=s1&code=c1&scope=email") << "c1"
                           << "s1"
                           << "";
    QTest::newRow("any path") << QByteArray("/oauth/callback?code=c1") << "c1"
                              << ""
                              << "";
    QTest::newRow("absolute form") << QByteArray("http://127.0.0.1:5000/?code=c1") << "c1"
                                   << ""
                                   << "";
    QTest::newRow("no query") << QByteArray("/favicon.ico") << ""
                              << ""
                              << "";
    // The target is cut at '#', so the code is "c1" and not "c1#state=s1", and the state stays
    // empty.
    QTest::newRow("fragment is not query") << QByteArray("/?code=c1#state=s1") << "c1"
                                           << ""
                                           << "";
    // A plus must become a space before the percent escapes are decoded. In the other order
    // "a%2Bb" would turn into "a+b" and then into "a b".
    QTest::newRow("plus and percent escapes")
        << QByteArray("/?code=4%2F0Ab+x%20y&error=a%2Bb") << "4/0Ab x y"
        << ""
        << "a+b";
    QTest::newRow("UTF-8 escapes") << QByteArray("/?error=se%C3%B1al") << ""
                                   << ""
                                   << "señal";
    // The byte FF cannot occur in UTF-8 and becomes U+FFFD, written here as EF BF BD. The literal
    // is split because a following "b" would be read as part of the hex escape.
    QTest::newRow("invalid UTF-8 is replaced") << QByteArray("/?error=a%FFb") << ""
                                               << ""
                                               << QString::fromUtf8(
                                                      "a\xEF\xBF\xBD"
                                                      "b");
    // "%zz" has no hex digits and "%4" has only one, so both are kept as they came.
    QTest::newRow("broken escapes stay") << QByteArray("/?code=%zz%4") << "%zz%4"
                                         << ""
                                         << "";
    QTest::newRow("first value counts") << QByteArray("/?code=first&code=second") << "first"
                                        << ""
                                        << "";
    // Empty values are skipped before the first value is chosen, so "code=" does not hide
    // "code=second". A name without '=' counts as empty as well.
    QTest::newRow("empty values are dropped")
        << QByteArray("/?code=&code=second&state=&error") << "second"
        << ""
        << "";
    // Names are decoded before they are compared: %6F is "o" and %61 is "a". The empty pieces left
    // by "&&" and the final "&" are passed over.
    QTest::newRow("encoded names") << QByteArray("/?c%6Fde=c1&&st%61te=s1&") << "c1"
                                   << "s1"
                                   << "";
    // A capital letter, a trailing space or an extra underscore makes it another name, so nothing
    // is captured.
    QTest::newRow("names are exact") << QByteArray("/?Code=c1&code =c2&state_=s") << ""
                                     << ""
                                     << "";
}

void TestGoogleListener::capture_from_target() {
    QFETCH(QByteArray, target);
    QFETCH(QString, code);
    QFETCH(QString, state);
    QFETCH(QString, error);

    const CallbackCapture captured = Handler::capture_from_target(target.toStdString());
    QCOMPARE(QString::fromStdString(captured.code), code);
    QCOMPARE(QString::fromStdString(captured.state), state);
    QCOMPARE(QString::fromStdString(captured.error), error);
}

// `captured` tells whether the wait returns a value at all, and `code` what that value holds. The
// two differ for a GET without parameters, which is captured with an empty code.
void TestGoogleListener::replies_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<bool>("end_sending");
    QTest::addColumn<bool>("captured");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("reply");  // the whole 200 reply, or the start of another

    const QByteArray completed = page_reply(PAGE_COMPLETED);
    const QByteArray failed = page_reply(PAGE_FAILED);
    // The request comes to 20,024 bytes: 11 before the code, 20,000 in it and 13 after it.
    const QByteArray oversized = "GET /?code=" + QByteArray(20000, 'a') + " HTTP/1.1\r\n\r\n";

    QTest::newRow("redirect with a code")
        << QByteArrayList{"GET /?code=c1&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "User-Agent: test\r\n\r\n"}
        << false << true << "c1" << completed;
    // The cuts fall inside the method, inside a header name and before the blank line, so the
    // listener has to join the reads before it parses.
    QTest::newRow("request in pieces")
        << QByteArrayList{"GE", "T /?code=c1 HTTP/1.1\r\nHo", "st: 127.0.0.1\r\n", "\r\n"} << false
        << true << "c1" << completed;
    QTest::newRow("bare line feeds")
        << QByteArrayList{"GET /?code=c1 HTTP/1.0\n\n"} << false << true << "c1" << completed;
    // A client that ends its sending side has made its request, but the socket layer closes
    // the whole connection then, so no reply can reach it.
    QTest::newRow("client ends after the request line")
        << QByteArrayList{"GET /?code=c1 HTTP/1.1\r\n"} << true << true << "c1" << QByteArray();
    // The code is still handed over, but the error decides which page the browser sees.
    QTest::newRow("code and error") << QByteArrayList{"GET /?code=c1&error=x HTTP/1.1\r\n\r\n"}
                                    << false << true << "c1" << failed;
    QTest::newRow("GET without parameters")
        << QByteArrayList{"GET /favicon.ico HTTP/1.1\r\n\r\n"} << false << true << "" << failed;
    // The body is exactly the 7 bytes declared. Neither the code in the target nor the one in the
    // body is captured, because the method is refused.
    QTest::newRow("POST with a body")
        << QByteArrayList{"POST /?code=c1 HTTP/1.1\r\nContent-Length: 7\r\n\r\n", "code=c2"}
        << false << false << "" << QByteArray("HTTP/1.1 501 ");
    QTest::newRow("HEAD") << QByteArrayList{"HEAD /?code=c1 HTTP/1.1\r\n\r\n"} << false << false
                          << "" << QByteArray("HTTP/1.1 501 ");
    QTest::newRow("not HTTP") << QByteArrayList{"hello there\r\n\r\n"} << false << false << ""
                              << QByteArray("HTTP/1.1 400 ");
    QTest::newRow("unknown version") << QByteArrayList{"GET /?code=c1 HTTP/7.0\r\n\r\n"} << false
                                     << false << "" << QByteArray("HTTP/1.1 400 ");
    // '(' is not allowed in an HTTP method name, so this is a malformed request (400) and not an
    // unsupported method (501).
    QTest::newRow("bad method characters") << QByteArrayList{"G(T /?code=c1 HTTP/1.1\r\n\r\n"}
                                           << false << false << "" << QByteArray("HTTP/1.1 400 ");
    QTest::newRow("too large") << QByteArrayList{oversized} << false << false << ""
                               << QByteArray("HTTP/1.1 400 ");
    // Without its line end the request line is not complete and nothing is captured. With the line
    // end, as in the earlier row where the client also ends, the code is taken.
    QTest::newRow("half a line, then the client ends")
        << QByteArrayList{"GET /?code=c1"} << true << false << "" << QByteArray();
    // Nine bytes are announced and none follow. The wait runs to its limit, and the code and the
    // completed page are still delivered.
    QTest::newRow("GET whose declared body never comes")
        << QByteArrayList{"GET /?code=c1 HTTP/1.1\r\nContent-Length: 9\r\n\r\n"} << false << true
        << "c1" << completed;
    QTest::newRow("nothing, then the client ends")
        << QByteArrayList{} << true << false << "" << QByteArray();
}

void TestGoogleListener::replies() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(bool, end_sending);
    QFETCH(bool, captured);
    QFETCH(QString, code);
    QFETCH(QByteArray, reply);

    LoopbackListener listener;
    QVERIFY(listener.open());
    const int port = listener.port();
    QVERIFY(port > 0);

    ClientVisit client;
    // `visit` and `wait_for_callback` both block, so the client needs a thread of its own. The
    // locals it captures by reference outlive it because of the join below.
    std::thread browser([&] { client = visit(port, chunks, end_sending); });
    // Long enough for any client here to finish; only a request still waiting for its declared
    // body runs into it.
    const std::optional<CallbackCapture> result =
        listener.wait_for_callback(std::chrono::seconds(3));
    // Joined before the next check, since a failed check returns from the function and destroying
    // a joinable std::thread ends the program.
    browser.join();

    QVERIFY(client.connected);
    QCOMPARE(result.has_value(), captured);
    if (result) {
        QCOMPARE(QString::fromStdString(result->code), code);
    }
    // An empty reply must be compared exactly, because every text starts with the empty one. For
    // refusals only the status line's start is fixed.
    if (reply.startsWith("HTTP/1.1 200 ") || reply.isEmpty()) {
        QCOMPARE(client.response, reply);
    } else {
        QVERIFY2(client.response.startsWith(reply), client.response.constData());
    }
    // One request uses the listener up, whether it was captured or refused: it is closed and its
    // port takes no further connection.
    QVERIFY(!listener.is_open());
    QVERIFY(port_refuses(port));
}

void TestGoogleListener::only_the_first_connection_is_handled() {
    LoopbackListener listener;
    QVERIFY(listener.open());
    const int port = listener.port();

    // Both connections are made before the listener accepts either.
    ClientVisit first, second;
    // The system completes connections for a listening socket before they are accepted, so both
    // clients can connect and send now. The 200 ms between them put this one first in the queue.
    std::thread first_browser(
        [&] { first = visit(port, {"GET /?code=first HTTP/1.1\r\n\r\n"}, false); });
    QTest::qWait(200);
    std::thread second_browser(
        [&] { second = visit(port, {"GET /?code=second HTTP/1.1\r\n\r\n"}, false); });
    QTest::qWait(200);

    // The 20 seconds are only an upper limit, since the first request is already waiting.
    const std::optional<CallbackCapture> result =
        listener.wait_for_callback(std::chrono::seconds(20));
    first_browser.join();
    second_browser.join();

    QVERIFY(result.has_value());
    QCOMPARE(result->code, std::string("first"));
    QCOMPARE(first.response, page_reply(PAGE_COMPLETED));
    // The second client is dropped without a single byte, not even an error reply.
    QVERIFY2(second.response.isEmpty(), second.response.constData());
    QVERIFY(port_refuses(port));
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestGoogleListener)
#include "test_google_listener.moc"
