// The whole Google sign-in on real sockets: the browser is a real HTTP client handed to the flow
// as its browser opener, the listener is the program's own, and Google's token endpoint is a
// fake server on 127.0.0.1.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>
#include <functional>
#include <mutex>
#include <thread>

#include "service/google_sign_in.h"
#include "support/fake_http_server.h"
#include "support/loopback_probe.h"
#include "support/message_recorder.h"

using orvanta::GoogleLoginError;
using orvanta::GoogleLoginOptions;
using orvanta::GoogleSignIn;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::MessageRecorder;
using orvanta::testing::port_refuses;
using orvanta::testing::RefusingPort;

namespace {

const QString TEXT_TIMED_OUT = QStringLiteral(
    "Se agotó el tiempo de espera; no se completó el inicio de sesión en el navegador.");
const QString TEXT_MISMATCH =
    QStringLiteral("La respuesta de Google no coincide con la petición. Vuelve a intentarlo.");
const QString TEXT_UNREACHABLE = QStringLiteral("No se pudo contactar con Google: ");
const QString TEXT_NO_BROWSER =
    QStringLiteral("No se pudo abrir el navegador para entrar con Google.");

const std::string ID_TOKEN = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJJRFRPS0VOIn0.c2lnbmF0dXJl";
const std::string CLIENT_ID = "test-client.apps.example";
const std::string CLIENT_SECRET = "test-secret ñ";

const QByteArray PAGE_START =
    "<!doctype html><html lang='es'><head><meta charset='utf-8'><title>Orvanta</title></head>"
    "<body style='font-family:system-ui,sans-serif;background:#0a0c12;color:#eef0f4;margin:0;"
    "min-height:100vh;display:flex;align-items:center;justify-content:center'>"
    "<p style='font-size:1.05rem'>";
const QByteArray PAGE_END = "</p></body></html>";

QByteArray page_reply(const QByteArray& message) {
    const QByteArray page = PAGE_START + message + PAGE_END;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}
const QByteArray REPLY_COMPLETED =
    page_reply("Ya puedes cerrar esta pestaña y volver a la aplicación Orvanta.");
const QByteArray REPLY_FAILED = page_reply(
    "No se pudo completar el inicio de sesión. Vuelve a la aplicación e inténtalo de nuevo.");

// What the authorization URL told the browser.
struct Authorization {
    int port = 0;
    QByteArray state;
    QByteArray challenge;
};

Authorization read_authorization(const QUrl& url) {
    const QUrlQuery query(url);
    Authorization authorization;
    authorization.port =
        QUrl(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port();
    authorization.state = query.queryItemValue(QStringLiteral("state")).toLatin1();
    authorization.challenge = query.queryItemValue(QStringLiteral("code_challenge")).toLatin1();
    return authorization;
}

struct Visit {
    bool connected = false;
    QByteArray response;
    bool closed_by_listener = false;  // the listener ended the connection, not our give-up
};

// A browser's HTTP exchange on a raw connection: send `request` (possibly nothing, possibly
// unfinished) and read until the listener closes, giving up after a long while.
Visit visit(int port, const QByteArray& request) {
    Visit result;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000)) {
        return result;
    }
    result.connected = true;
    if (!request.isEmpty()) {
        socket.write(request);
        socket.waitForBytesWritten(5000);
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        if (!socket.waitForReadyRead(500) && socket.state() != QAbstractSocket::ConnectedState) {
            result.closed_by_listener = true;
            break;
        }
        result.response += socket.readAll();
    }
    result.response += socket.readAll();
    return result;
}

}  // namespace

// Stands in for the desktop's browser: every URL that the flow opens arrives here, and a script
// plays the user's side on its own thread, as a real browser would.
class FakeBrowser {
  public:
    using Script = std::function<Visit(const Authorization&)>;

    explicit FakeBrowser(Script script) : _script(std::move(script)) {}
    ~FakeBrowser() { finish(); }
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    // Read as the desktop's opener reads it: a URL that is not strictly well-formed is no URL.
    orvanta::BrowserOpener opener() {
        return [this](const std::string& url) {
            open(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
            return true;
        };
    }

    // Waits for the script to end; afterwards its visit and the opened URL can be read.
    void finish() {
        if (_thread.joinable()) {
            _thread.join();
        }
    }
    QUrl opened_url() const { return _opened_url; }
    int opened_count() const { return _opened_count; }
    Authorization authorization() const { return read_authorization(_opened_url); }
    const Visit& visit() const { return _visit; }

  private:
    void open(const QUrl& url) {
        finish();
        _opened_url = url;
        ++_opened_count;
        _thread = std::thread(
            [this, authorization = read_authorization(url)] { _visit = _script(authorization); });
    }

    Script _script;
    std::thread _thread;
    QUrl _opened_url;
    int _opened_count = 0;
    Visit _visit;
};

namespace {

// Google's redirect, or whatever else comes first: `request` with "{state}" standing for the
// state that the program sent.
FakeBrowser::Script send(QByteArray request) {
    return [request](const Authorization& authorization) {
        QByteArray bytes = request;
        bytes.replace("{state}", authorization.state);
        return visit(authorization.port, bytes);
    };
}

// One run of the flow: where it goes and how long it waits, and the browser it is handed.
struct FlowSetup : GoogleLoginOptions {
    orvanta::BrowserOpener open_browser;
};

struct FakeGoogle {
    FakeHttpServer server;

    void answer_token(int status, std::string body, std::string content_type) {
        server.reply(FakeHttpServer::POST, "/token", status, std::move(body),
                     std::move(content_type));
    }
    FlowSetup options(std::chrono::milliseconds wait_limit, FakeBrowser* browser = nullptr) const {
        FlowSetup options;
        if (browser != nullptr) options.open_browser = browser->opener();
        options.auth_endpoint = server.base_url() + "/o/oauth2/v2/auth";
        options.token_endpoint = server.base_url() + "/token";
        options.wait_limit = wait_limit;
        return options;
    }
};

struct Outcome {
    std::string token;
    QString error;  // null when the flow returned a token
    qint64 elapsed_ms = 0;
};

Outcome run_flow(const FlowSetup& setup) {
    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    try {
        const GoogleSignIn sign_in(CLIENT_ID, CLIENT_SECRET, setup);
        outcome.token = sign_in.google_login(setup.open_browser);
    } catch (const GoogleLoginError& error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    outcome.elapsed_ms = timer.elapsed();
    return outcome;
}

const QByteArray SUCCESS_REDIRECT =
    "GET /?state={state}&code=4%2F0Ab-code&scope=email+openid HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\nAccept: text/html\r\n\r\n";

}  // namespace

class TestGoogleFlow : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void success();
    void first_request_decides_data();
    void first_request_decides();
    void unfinished_connection_is_not_waited_for_data();
    void unfinished_connection_is_not_waited_for();
    void no_connection_at_all();
    void token_endpoint_replies_data();
    void token_endpoint_replies();
    void token_endpoint_trickles();
    void token_endpoint_unreachable();
    void browser_cannot_be_opened_data();
    void browser_cannot_be_opened();
};

void TestGoogleFlow::initTestCase() {
    // The flow must write no log line: every message of the process is recorded.
    MessageRecorder::install();
}

void TestGoogleFlow::cleanup() {
    const QStringList messages = MessageRecorder::take();
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
}

void TestGoogleFlow::success() {
    FakeGoogle google;
    google.answer_token(200,
                        R"({"access_token":"ya29.x","expires_in":3599,"id_token":")" + ID_TOKEN +
                            R"(","scope":"openid email","token_type":"Bearer"})",
                        "application/json; charset=utf-8");
    FakeBrowser browser(send(SUCCESS_REDIRECT));

    const Outcome outcome = run_flow(google.options(std::chrono::seconds(30), &browser));
    browser.finish();

    QVERIFY2(outcome.error.isNull(), qPrintable(outcome.error));
    QCOMPARE(outcome.token, ID_TOKEN);
    QCOMPARE(browser.opened_count(), 1);
    QCOMPARE(browser.visit().response, REPLY_COMPLETED);

    // The authorization URL: every parameter, in its order, with its encoding.
    const QRegularExpression expected_url(
        QStringLiteral("^%1\\?client_id=test-client\\.apps\\.example"
                       "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)"
                       "&response_type=code&scope=openid\\+email\\+profile"
                       "&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256"
                       "&state=([A-Za-z0-9_-]{22})&prompt=select_account$")
            .arg(QRegularExpression::escape(
                QString::fromStdString(google.server.base_url() + "/o/oauth2/v2/auth"))));
    const QString opened = QString::fromUtf8(browser.opened_url().toEncoded());
    const QRegularExpressionMatch url = expected_url.match(opened);
    QVERIFY2(url.hasMatch(), qPrintable(opened));
    const QString port = url.captured(1);

    // The exchange: its fields in order, the same redirect URI, the verifier of that challenge.
    const auto requests = google.server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].header("Content-Type"), std::string("application/x-www-form-urlencoded"));
    QVERIFY(!requests[0].has_header("Cookie"));
    const QRegularExpression expected_body(
        QStringLiteral("^client_id=test-client\\.apps\\.example&client_secret=test-secret\\+%C3%B1"
                       "&code=4%2F0Ab-code&code_verifier=([A-Za-z0-9_-]{86})"
                       "&grant_type=authorization_code"
                       "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A%1$")
            .arg(port));
    const QString body = QString::fromStdString(requests[0].body);
    const QRegularExpressionMatch exchange = expected_body.match(body);
    QVERIFY2(exchange.hasMatch(), qPrintable(body));
    const QByteArray challenge =
        QCryptographicHash::hash(exchange.captured(1).toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QCOMPARE(QString::fromLatin1(challenge), url.captured(2));

    QVERIFY(port_refuses(port.toInt()));
}

void TestGoogleFlow::first_request_decides_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArray>("reply");  // the whole page reply, or the start of another

    QTest::newRow("cancelled, wrong state")
        << QByteArray("GET /?error=access_denied&state=wrong HTTP/1.1\r\n\r\n")
        << "Has cancelado el inicio de sesión con Google." << REPLY_FAILED;
    QTest::newRow("another error, decoded")
        << QByteArray("GET /?error=invalid+scope%3A%20x&state={state} HTTP/1.1\r\n\r\n")
        << "Google devolvió un error: invalid scope: x." << REPLY_FAILED;
    QTest::newRow("code, wrong state")
        << QByteArray("GET /?code=4%2F0Ab&state=wrong HTTP/1.1\r\n\r\n") << TEXT_MISMATCH
        << REPLY_COMPLETED;
    QTest::newRow("another GET first")
        << QByteArray("GET /favicon.ico HTTP/1.1\r\n\r\n") << TEXT_MISMATCH << REPLY_FAILED;
    QTest::newRow("empty code, right state")
        << QByteArray("GET /?code=&state={state} HTTP/1.1\r\n\r\n")
        << "Google no devolvió un código de autorización." << REPLY_FAILED;
    QTest::newRow("another method first")
        << QByteArray("POST /?code=4%2F0Ab&state={state} HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
        << TEXT_TIMED_OUT << QByteArray("HTTP/1.1 501 ");
    QTest::newRow("garbage line") << QByteArray("hello there\r\n\r\n") << TEXT_TIMED_OUT
                                  << QByteArray("HTTP/1.1 400 ");
    // What a client that tries TLS sends first: no line at all, but no request either.
    QTest::newRow("TLS hello") << QByteArray("\x16\x03\x01\x02\x05\x01\x03\x03") << TEXT_TIMED_OUT
                               << QByteArray("HTTP/1.1 400 ");
}

// The one request that reaches the listener ends the wait at once, whatever it is, and a
// redirect that comes later finds the port closed.
void TestGoogleFlow::first_request_decides() {
    QFETCH(QByteArray, request);
    QFETCH(QString, expected);
    QFETCH(QByteArray, reply);

    FakeGoogle google;
    google.answer_token(200, R"({"id_token":")" + ID_TOKEN + R"("})", "application/json");
    FakeBrowser browser(send(request));

    constexpr std::chrono::seconds WAIT_LIMIT{60};
    const Outcome outcome = run_flow(google.options(WAIT_LIMIT, &browser));
    browser.finish();

    QCOMPARE(outcome.error, expected);
    QVERIFY2(outcome.elapsed_ms < 30000, "the flow waited on after the first request");
    if (reply.startsWith("HTTP/1.1 200 ")) {
        QCOMPARE(browser.visit().response, reply);
    } else {
        QVERIFY2(browser.visit().response.startsWith(reply), browser.visit().response.constData());
    }
    QVERIFY(google.server.requests().empty());
    QVERIFY(port_refuses(browser.authorization().port));
}

void TestGoogleFlow::unfinished_connection_is_not_waited_for_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("sends nothing") << QByteArray();
    QTest::newRow("half a request line") << QByteArray("GET /?code=4%2F0Ab&state={state}");
    QTest::newRow("head never ends")
        << QByteArray("GET /?code=4%2F0Ab&state={state} HTTP/1.1\r\nHost: 127.0.0.1\r\n");
}

void TestGoogleFlow::unfinished_connection_is_not_waited_for() {
    QFETCH(QByteArray, request);

    FakeGoogle google;
    FakeBrowser browser(send(request));
    const Outcome outcome = run_flow(google.options(std::chrono::milliseconds(3000), &browser));
    browser.finish();

    QCOMPARE(outcome.error, TEXT_TIMED_OUT);
    // The client would hold its connection for 20 s; the flow must not wait for it.
    QVERIFY2(outcome.elapsed_ms < 10000, "the flow waited for the unfinished request");
    QVERIFY(browser.visit().connected);
    QVERIFY(browser.visit().closed_by_listener);
    QVERIFY(google.server.requests().empty());
    QVERIFY(port_refuses(browser.authorization().port));
}

void TestGoogleFlow::no_connection_at_all() {
    FakeGoogle google;
    FakeBrowser browser([](const Authorization&) { return Visit{}; });
    const Outcome outcome = run_flow(google.options(std::chrono::milliseconds(300), &browser));
    browser.finish();

    QCOMPARE(outcome.error, TEXT_TIMED_OUT);
    QCOMPARE(browser.opened_count(), 1);
    QVERIFY(port_refuses(browser.authorization().port));
}

void TestGoogleFlow::token_endpoint_replies_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");  // the failure text, or its start when ending in '*'

    QTest::newRow("HTML page") << 502 << QByteArray("text/html")
                               << QByteArray(
                                      "<!doctype html><html><body><h1>502</h1>"
                                      "</body></html>")
                               << TEXT_UNREACHABLE + "*";
    QTest::newRow("cut off inside the token")
        << 200 << QByteArray("application/json")
        << QByteArray(R"({"id_token":")") + QByteArray::fromStdString(ID_TOKEN).left(30)
        << TEXT_UNREACHABLE + "*";
    QTest::newRow("400 with a description")
        << 400 << QByteArray("application/json")
        << QByteArray(R"({"error":"invalid_grant","error_description":"Malformed auth code."})")
        << "Google no devolvió un id_token (Malformed auth code.).";
    QTest::newRow("400 with only an error")
        << 400 << QByteArray("application/json") << QByteArray(R"({"error":"invalid_client"})")
        << "Google no devolvió un id_token (invalid_client).";
    QTest::newRow("token, padded beyond 1 MiB")
        << 200 << QByteArray("application/json")
        << QByteArray(R"({"id_token":"eyJ.x.y"})") + QByteArray(1024 * 1024, ' ')
        << "No se pudo contactar con Google: la respuesta de {host} ocupa más de 1 MiB";
    QTest::newRow("no id_token") << 200 << QByteArray("application/json")
                                 << QByteArray(R"({"access_token":"ya29.x"})")
                                 << "Google no devolvió un id_token (respuesta inesperada).";
}

void TestGoogleFlow::token_endpoint_replies() {
    QFETCH(int, status);
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    FakeGoogle google;
    google.answer_token(status, body.toStdString(), content_type.toStdString());
    FakeBrowser browser(send(SUCCESS_REDIRECT));
    const Outcome outcome = run_flow(google.options(std::chrono::seconds(30), &browser));
    browser.finish();

    QCOMPARE(google.server.requests().size(), std::size_t(1));
    QCOMPARE(browser.visit().response, REPLY_COMPLETED);
    if (expected.endsWith(QLatin1Char('*'))) {
        // The reader's own message follows; it quotes nothing of the reply.
        QVERIFY2(outcome.error.startsWith(expected.chopped(1)), qPrintable(outcome.error));
        QVERIFY(outcome.error.size() > expected.size());
        QVERIFY2(!outcome.error.contains(QLatin1Char('<')), qPrintable(outcome.error));
    } else {
        const QString host = QString::fromStdString(google.server.host());
        QCOMPARE(outcome.error, expected.replace("{host}", host));
    }
    QVERIFY2(!outcome.error.contains(QString::fromStdString(ID_TOKEN).left(20)),
             "the error text quotes the ID token");
}

// A token endpoint that trickles its reply ends the exchange at its limit, so that the login view
// does not keep both buttons disabled for ever.
void TestGoogleFlow::token_endpoint_trickles() {
    FakeGoogle google;
    google.server.trickle(FakeHttpServer::POST, "/token", std::chrono::milliseconds(100));
    FakeBrowser browser(send(SUCCESS_REDIRECT));
    FlowSetup options = google.options(std::chrono::seconds(30), &browser);
    options.token_call_limit = std::chrono::milliseconds(500);
    const Outcome outcome = run_flow(options);
    browser.finish();

    const QString host = QString::fromStdString(google.server.host());
    QCOMPARE(outcome.error,
             TEXT_UNREACHABLE + host + " no terminó de responder en 500 milisegundos");
    QCOMPARE(browser.visit().response, REPLY_COMPLETED);
}

void TestGoogleFlow::token_endpoint_unreachable() {
    FakeGoogle google;
    const RefusingPort closed;
    FakeBrowser browser(send(SUCCESS_REDIRECT));
    FlowSetup options = google.options(std::chrono::seconds(30), &browser);
    options.token_endpoint = closed.base_url() + "/token";
    const Outcome outcome = run_flow(options);
    browser.finish();

    QVERIFY2(outcome.error.startsWith(TEXT_UNREACHABLE), qPrintable(outcome.error));
    QVERIFY(outcome.error.size() > TEXT_UNREACHABLE.size());
    QCOMPARE(browser.visit().response, REPLY_COMPLETED);
}

void TestGoogleFlow::browser_cannot_be_opened_data() {
    QTest::addColumn<bool>("throws");
    QTest::newRow("opener reports failure") << false;
    QTest::newRow("opener fails with its own error") << true;
}

void TestGoogleFlow::browser_cannot_be_opened() {
    QFETCH(bool, throws);

    FakeGoogle google;
    FlowSetup options = google.options(std::chrono::seconds(30));
    std::string opened;
    options.open_browser = [&](const std::string& url) -> bool {
        opened = url;
        if (throws) {
            throw std::runtime_error("no browser here");
        }
        return false;
    };
    const Outcome outcome = run_flow(options);

    QCOMPARE(outcome.error, TEXT_NO_BROWSER);
    QVERIFY(outcome.elapsed_ms < 20000);
    const Authorization authorization =
        read_authorization(QUrl::fromEncoded(QByteArray::fromStdString(opened), QUrl::StrictMode));
    QVERIFY(authorization.port > 0);
    QVERIFY(port_refuses(authorization.port));
}

QTEST_GUILESS_MAIN(TestGoogleFlow)
#include "test_google_flow.moc"
