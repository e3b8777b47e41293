/*
 * Checks both logins, by password and by Google credential, from the text of a form to the outcome
 * shown to the user. Form text goes through read_login_form, and hand-made HTTP results go
 * straight to read_login_reply, once with each path's default text. The remaining tests make real
 * calls through a ServiceSession to a fake server in the same process, or to a port that refuses,
 * and look at the request sent, the cookie kept and the time and size limits. Throughout, the
 * password and the token must stay out of failure texts. curl's global set-up has to precede the
 * first session.
 */
#include <curl/curl.h>

#include <QtTest>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "service/deep_json.h"
#include "service/http_client.h"
#include "service/login_call.h"
#include "service/service_session.h"
#include "support/bounded_reply_cases.h"
#include "support/fake_http_server.h"

using namespace orvanta;
using nlohmann::json;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::HOSTILE_NESTING;
using orvanta::testing::nested_arrays;
using orvanta::testing::nested_objects;
using orvanta::testing::RefusingPort;
using namespace std::chrono_literals;

// Test columns hold these two types, and QVariant accepts a type from outside Qt only once it is
// declared, at global scope.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(orvanta::HttpResult)

namespace {

// Distinctive enough that finding it anywhere but in a request body means it leaked.
const std::string SECRET_PASSWORD = "  pa$$ wörd \"7\"\\ ";
const std::string SECRET_ID_TOKEN = "eyJhbGciOiJSUzI1NiJ9.id-token-under-test.c2ln";
// A password that a cut-off reply quotes back, without the quote that would end its string.
const std::string ECHOED_PASSWORD = "cl4ve-sin-comillas";
// Compared in full after the unreachable prefix, so a change to the reader's wording or to its
// limit of 128 has to be made here as well.
const QString TOO_DEEP = QStringLiteral("el JSON anida listas y objetos a más de 128 niveles");

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A reply that arrived, whatever its status: completed says that the exchange ended, not that it
// went well. An empty charset stands for a reply that declares none.
HttpResult completed(long status, std::string body, std::string charset = {}) {
    HttpResult result;
    result.completed = true;
    result.status = status;
    result.body = std::move(body);
    result.charset = std::move(charset);
    return result;
}

// A call that got no reply. Just the error text is filled in, and read_login_reply is expected to
// show it word for word after the unreachable prefix.
HttpResult network_failure(std::string detail) {
    HttpResult result;
    result.error = std::move(detail);
    return result;
}

// Sets the address alone, so the time limits keep their defaults; the tests about limits change
// them on the returned copy.
LoginCallOptions options_for(const std::string& base_url) {
    LoginCallOptions options;
    options.base_url = base_url;
    return options;
}

// A service that takes the login and sets its session cookie, and a list call that echoes the
// cookies it receives.
void serve_login_with_cookie(FakeHttpServer& server, const std::string& path) {
    // The handler does not look at the credentials, so it serves either login; the caller chooses
    // the path.
    server.on(FakeHttpServer::POST, path, [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "orvanta_session=s3ss10n; Path=/; HttpOnly");
        response.set_content(R"({"ok": true})", "application/json");
    });
    // The Cookie header becomes the body of the reply, so a test can read what the session sent.
    // Without the header the body is empty.
    server.on(FakeHttpServer::GET, "/api/subdomains",
              [](const httplib::Request& request, httplib::Response& response) {
                  response.set_content(request.get_header_value("Cookie"), "text/plain");
              });
}

// Has to use the server that handled the login, as curl returns a cookie only to the host that set
// it.
std::string cookies_sent_by_next_call(ServiceSession& session, const std::string& base_url) {
    const HttpResult echoed = session.perform(get_request(base_url + "/api/subdomains"));
    return echoed.body;
}

}  // namespace

// Each test that goes over the network creates its own server and sessions, so request counts
// start at zero and no cookie passes from one row to another.
class TestLoginCall : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }

    // A rejected form has no credentials to compare, but a row must fill every column, so those
    // rows carry two empty strings that login_form() does not read.
    void login_form_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<std::string>("sent_username");
        QTest::addColumn<std::string>("sent_password");

        QTest::newRow("plain") << "ana"
                               << "secreto" << true << std::string("ana") << std::string("secreto");
        // Trimming touches the ends alone: the space inside "ana lópez" stays, and so do all six
        // spaces of the password.
        QTest::newRow("user name trimmed, password kept as typed")
            << " \tana lópez \n"
            << "  dos  espacios  " << true << std::string("ana lópez")
            << std::string("  dos  espacios  ");
        // U+00A0 lies outside ASCII and takes two bytes in UTF-8, so trimming that looks for ASCII
        // blanks byte by byte would leave it in the name.
        QTest::newRow("non-breaking spaces trimmed too")
            << QString::fromUtf8("\u00a0ana\u00a0") << "x" << true << std::string("ana")
            << std::string("x");
        // The two fields differ on purpose: blanks are a password, since it is taken as typed,
        // while a user name of blanks is empty once trimmed and rejects the form, as the next row
        // shows.
        QTest::newRow("password of blanks counts as filled")
            << "ana"
            << "   " << true << std::string("ana") << std::string("   ");
        QTest::newRow("user name of blanks")
            << " \t  "
            << "secreto" << false << std::string() << std::string();
        QTest::newRow("user name empty") << ""
                                         << "secreto" << false << std::string() << std::string();
        QTest::newRow("password empty") << "ana"
                                        << "" << false << std::string() << std::string();
        QTest::newRow("both empty") << ""
                                    << "" << false << std::string() << std::string();
    }
    void login_form() {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        const auto credentials = read_login_form(username, password);
        QCOMPARE(credentials.has_value(), accepted);
        // The credentials may be dereferenced only past this point; for a rejected form the
        // optional is empty.
        if (!accepted) return;
        QFETCH(std::string, sent_username);
        QFETCH(std::string, sent_password);
        QCOMPARE(q(credentials->username), q(sent_username));
        // Compared without printing it should it differ.
        QVERIFY(credentials->password == sent_password);
    }

    // Both paths read replies by the same rule and differ only in their default text.
    void reply_rule_data() {
        QTest::addColumn<HttpResult>("result");
        QTest::addColumn<bool>("ok");
        // The expected text, where {default} stands for the path's own default text.
        QTest::addColumn<QString>("message");

        const QString fallback = QStringLiteral("{default}");
        QTest::newRow("ok true") << completed(200, R"({"ok": true})") << true << QString();
        // Neither the status nor an error member can overturn ok: true, and the message of a
        // success stays empty.
        QTest::newRow("ok true with status 500")
            << completed(500, R"({"ok": true, "error": "ignorado"})") << true << QString();
        QTest::newRow("ok true, other members ignored")
            << completed(200, R"({"user": {"id": 7}, "ok": true})") << true << QString();
        QTest::newRow("ok false without error")
            << completed(200, R"({"ok": false})") << false << fallback;
        QTest::newRow("ok missing")
            << completed(200, R"({"message": "hola"})") << false << fallback;
        // Only the JSON boolean true counts as success. The text "true" and the number 1 are
        // failures, with no conversion between types.
        QTest::newRow("ok as the text true")
            << completed(200, R"({"ok": "true"})") << false << fallback;
        QTest::newRow("ok as the number 1") << completed(200, R"({"ok": 1})") << false << fallback;
        // The text is passed on byte for byte, with its outer spaces and its markup. Making it fit
        // for display is not the reader's job.
        QTest::newRow("error shown unchanged, status 401")
            << completed(401, R"({"ok": false, "error": "  Usuario o contraseña <b>mal</b>  "})")
            << false << QStringLiteral("  Usuario o contraseña <b>mal</b>  ");
        QTest::newRow("error without ok") << completed(200, R"({"error": "Cuenta bloqueada"})")
                                          << false << QStringLiteral("Cuenta bloqueada");
        // An empty string is still a string, so it is taken as the message and the user text is
        // empty. The default is for an error that is absent or of another type, like the null in
        // the next row.
        QTest::newRow("error empty")
            << completed(400, R"({"ok": false, "error": ""})") << false << QString();
        QTest::newRow("error null")
            << completed(400, R"({"ok": false, "error": null})") << false << fallback;
        QTest::newRow("error a number")
            << completed(400, R"({"ok": false, "error": 42})") << false << fallback;
        QTest::newRow("error an object")
            << completed(400, R"({"ok": false, "error": {"text": "x"}})") << false << fallback;
        // Byte F1 is ñ in ISO-8859-1 and is not valid UTF-8 here, so the declared charset has to
        // be applied before the JSON is read. The literal is split because a hex escape takes
        // every hex digit that follows: unsplit, the "a" would become part of it.
        QTest::newRow("error in a declared charset")
            << completed(200,
                         "{\"ok\": false, \"error\": \"Contrase\xf1"
                         "a\"}",
                         "iso-8859-1")
            << false << QStringLiteral("Contraseña");
        // This row and the three after it are valid JSON without being an object. They give the
        // default failure text and not the unreachable one, which is kept for bodies that cannot
        // be parsed.
        QTest::newRow("array") << completed(200, R"([{"ok": true}])") << false << fallback;
        QTest::newRow("number") << completed(200, "1") << false << fallback;
        QTest::newRow("text") << completed(200, R"("ok")") << false << fallback;
        QTest::newRow("null") << completed(200, "null") << false << fallback;
    }
    void reply_rule() {
        QFETCH(HttpResult, result);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        // Every row runs once per path. Swapping the default text in for {default} shows that the
        // reader uses the text it was given instead of one of its own.
        for (const char* default_failure : {PASSWORD_LOGIN_FAILED_TEXT, GOOGLE_LOGIN_FAILED_TEXT}) {
            const LoginOutcome outcome = read_login_reply(result, default_failure);
            QCOMPARE(outcome.ok, ok);
            QString expected = message;
            expected.replace(QStringLiteral("{default}"), QString::fromUtf8(default_failure));
            QCOMPARE(q(outcome.message), expected);
        }
    }

    // Not reaching the service and a body that is not JSON text read alike, whatever the status.
    void unreachable_rule_data() {
        QTest::addColumn<HttpResult>("result");
        QTest::addColumn<QString>("detail");  // empty: the JSON reader's own wording

        // The client's error text has to reach the user unchanged, so the whole message is the
        // prefix followed by exactly this detail.
        QTest::newRow("network failure")
            << network_failure("Failed to connect to 127.0.0.1 port 9: Connection refused")
            << QStringLiteral("Failed to connect to 127.0.0.1 port 9: Connection refused");
        QTest::newRow("html page, status 200")
            << completed(200, "<!doctype html><title>Mantenimiento</title>") << QString();
        QTest::newRow("html page, status 502")
            << completed(502, "<html><body>Bad Gateway</body></html>") << QString();
        QTest::newRow("html page, status 404") << completed(404, "<h1>Not Found</h1>") << QString();
        QTest::newRow("empty body") << completed(200, "") << QString();
        QTest::newRow("cut-off object") << completed(200, R"({"ok": tr)") << QString();
        // The body stops inside a string, where a JSON parser's error usually quotes what it last
        // read. That quote would hold the token, so the detail has to be worded without it.
        QTest::newRow("cut off inside an echo of the credential")
            << completed(200, "{\"ok\": false, \"credential\": \"" + SECRET_ID_TOKEN) << QString();
        QTest::newRow("cut off inside an echo of the password")
            << completed(200, "{\"password\": \"" + ECHOED_PASSWORD) << QString();
        // Refused while it is read, before any part of the program walks down it.
        QTest::newRow("success with a member nested 100,000 deep")
            << completed(200, R"({"ok": true, "x": )" +
                                  nested_arrays(HOSTILE_NESTING).toStdString() + "}")
            << TOO_DEEP;
        // The nesting is in objects this time, and the body has no ok member. Lists and objects
        // count towards the same limit and give the same text.
        QTest::newRow("objects nested 100,000 deep")
            << completed(200, nested_objects(HOSTILE_NESTING).toStdString()) << TOO_DEEP;
    }
    void unreachable_rule() {
        QFETCH(HttpResult, result);
        QFETCH(QString, detail);
        const QString prefix = QString::fromUtf8(LOGIN_UNREACHABLE_PREFIX);
        for (const char* default_failure : {PASSWORD_LOGIN_FAILED_TEXT, GOOGLE_LOGIN_FAILED_TEXT}) {
            const LoginOutcome outcome = read_login_reply(result, default_failure);
            QVERIFY(!outcome.ok);
            const QString message = q(outcome.message);
            QVERIFY2(message.startsWith(prefix), qPrintable(message));
            // Looking for the first 12 characters, not the whole token, also catches a message
            // that quotes just a shortened piece. The next line does the same with the first 8
            // characters of the password.
            QVERIFY(outcome.message.find(SECRET_ID_TOKEN.substr(0, 12)) == std::string::npos);
            QVERIFY(outcome.message.find(ECHOED_PASSWORD.substr(0, 8)) == std::string::npos);
            // The JSON reader's wording is not fixed here: it is enough that something follows the
            // prefix, so a bare prefix fails.
            if (detail.isEmpty()) {
                QVERIFY2(message.size() > prefix.size(), "the JSON reader's detail is missing");
            } else {
                QCOMPARE(message, prefix + detail);
            }
        }
    }

    void password_login_request() {
        FakeHttpServer server;
        server.reply(FakeHttpServer::POST, "/api/login", 200, R"({"ok": true})",
                     "application/json");
        // Goes through the form reader first, to cover the whole way from typed text to request.
        // The password has blanks at both ends, quotes, a backslash and a letter outside ASCII,
        // each of which trimming or careless escaping would damage.
        const auto credentials = read_login_form(QStringLiteral("  José \t"), q(SECRET_PASSWORD));
        QVERIFY(credentials.has_value());

        ServiceSession session;
        const LoginOutcome outcome = password_login(
            session, credentials->username, credentials->password, options_for(server.base_url()));
        QVERIFY(outcome.ok);

        const auto requests = server.requests();
        // Exactly one request: a login must not be sent twice, nor be preceded by another call.
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(q(requests[0].method), QStringLiteral("POST"));
        QCOMPARE(q(requests[0].target), QStringLiteral("/api/login"));
        QCOMPARE(q(requests[0].header("Content-Type")), QStringLiteral("application/json"));
        // The body is parsed before it is compared, so any valid escaping passes and the decoded
        // values are what count.
        const json body = json::parse(requests[0].body);
        QVERIFY(body.is_object());
        // Two members and no more, so an extra field in the request fails the test even when the
        // expected two are right.
        QCOMPARE(body.size(), std::size_t(2));
        QCOMPARE(q(body.at("username").get<std::string>()), QStringLiteral("José"));
        // Compared without printing it should it differ.
        QVERIFY(body.at("password").get<std::string>() == SECRET_PASSWORD);
    }

    void google_login_request() {
        FakeHttpServer server;
        server.reply(FakeHttpServer::POST, "/api/auth/google", 200, R"({"ok": true})",
                     "application/json");
        ServiceSession session;
        QVERIFY(
            google_credential_login(session, SECRET_ID_TOKEN, options_for(server.base_url())).ok);

        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(q(requests[0].method), QStringLiteral("POST"));
        QCOMPARE(q(requests[0].target), QStringLiteral("/api/auth/google"));
        QCOMPARE(q(requests[0].header("Content-Type")), QStringLiteral("application/json"));
        const json body = json::parse(requests[0].body);
        QVERIFY(body.is_object());
        // The credential is the sole member. The token is compared with QVERIFY, which does not
        // print the values, as is done for the password.
        QCOMPARE(body.size(), std::size_t(1));
        QVERIFY(body.at("credential").get<std::string>() == SECRET_ID_TOKEN);
    }

    // The reply decides over the network just as it does for a hand-made result; the status the
    // fake sends is the part a wrong client would look at.
    void reply_over_the_network_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<std::string>("content_type");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");  // "…" alone: starts with the unreachable text

        // Success under an error status. With its opposite in the next row, a client that judges
        // by the status fails in both directions.
        QTest::newRow("ok true, status 500")
            << 500 << std::string(R"({"ok": true})") << std::string("application/json") << true
            << QString();
        // The charset comes from the Content-Type header here, so the accented text also checks
        // that the client passes it on to the reader.
        QTest::newRow("error, status 200")
            << 200 << std::string(R"({"ok": false, "error": "Credenciales no válidas."})")
            << std::string("application/json; charset=utf-8") << false
            << QStringLiteral("Credenciales no válidas.");
        QTest::newRow("html page, status 200")
            << 200 << std::string("<html><body>Hola</body></html>") << std::string("text/html")
            << false << QStringLiteral("…");
        QTest::newRow("html page, status 503")
            << 503 << std::string("<html><body>Service Unavailable</body></html>")
            << std::string("text/html") << false << QStringLiteral("…");
    }
    void reply_over_the_network() {
        QFETCH(int, status);
        QFETCH(std::string, body);
        QFETCH(std::string, content_type);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        FakeHttpServer server;
        // The same reply is set on both paths, because one row tries both logins against one
        // server.
        server.reply(FakeHttpServer::POST, "/api/login", status, body, content_type);
        server.reply(FakeHttpServer::POST, "/api/auth/google", status, body, content_type);
        const LoginCallOptions options = options_for(server.base_url());

        // One session per login, so that nothing kept by the first, such as a cookie, can
        // influence the second.
        ServiceSession password_session;
        ServiceSession google_session;
        const LoginOutcome outcomes[] = {
            password_login(password_session, "ana", SECRET_PASSWORD, options),
            google_credential_login(google_session, SECRET_ID_TOKEN, options)};
        for (const LoginOutcome& outcome : outcomes) {
            QCOMPARE(outcome.ok, ok);
            // The detail after the prefix is the JSON reader's, so these rows check the start of
            // the message and no more.
            if (message == QStringLiteral("…")) {
                QVERIFY2(q(outcome.message).startsWith(QString::fromUtf8(LOGIN_UNREACHABLE_PREFIX)),
                         outcome.message.c_str());
            } else {
                QCOMPARE(q(outcome.message), message);
            }
        }
    }

    void session_cookie_reaches_next_call_data() {
        QTest::addColumn<bool>("google");
        QTest::newRow("password") << false;
        QTest::newRow("google") << true;
    }
    void session_cookie_reaches_next_call() {
        QFETCH(bool, google);
        FakeHttpServer server;
        // Only the path under test is served, so a login sent to the other one would not find its
        // handler and would fail at the check on the outcome.
        serve_login_with_cookie(server, google ? GOOGLE_LOGIN_PATH : PASSWORD_LOGIN_PATH);
        const LoginCallOptions options = options_for(server.base_url());

        ServiceSession session;
        const LoginOutcome outcome =
            google ? google_credential_login(session, SECRET_ID_TOKEN, options)
                   : password_login(session, "ana", SECRET_PASSWORD, options);
        QVERIFY(outcome.ok);
        // Name and value alone are expected: Path and HttpOnly are instructions to the client and
        // are not sent back.
        QCOMPARE(q(cookies_sent_by_next_call(session, server.base_url())),
                 QStringLiteral("orvanta_session=s3ss10n"));

        // A session of its own starts without it: nothing is kept outside the session.
        ServiceSession fresh;
        // The fresh session calls the same server after the login has set its cookie, so an empty
        // echo shows that cookies belong to a session and not to the process.
        QCOMPARE(q(cookies_sent_by_next_call(fresh, server.base_url())), QString());
    }

    // The failure texts carry the client's detail, which must never carry what was sent.
    void unreachable_service_data() {
        QTest::addColumn<bool>("google");
        QTest::newRow("password") << false;
        QTest::newRow("google") << true;
    }
    void unreachable_service() {
        QFETCH(bool, google);
        // Its port refuses connections, so the call fails before any request is sent, and the
        // failure text is the client's own.
        RefusingPort refusing;
        ServiceSession session;
        const LoginCallOptions options = options_for(refusing.base_url());
        const LoginOutcome outcome =
            google ? google_credential_login(session, SECRET_ID_TOKEN, options)
                   : password_login(session, "ana", SECRET_PASSWORD, options);
        QVERIFY(!outcome.ok);
        const QString prefix = QString::fromUtf8(LOGIN_UNREACHABLE_PREFIX);
        QVERIFY2(q(outcome.message).startsWith(prefix), outcome.message.c_str());
        // The prefix by itself would not tell the user what went wrong, so some detail has to
        // follow it.
        QVERIFY(q(outcome.message).size() > prefix.size());
        QVERIFY(outcome.message.find(SECRET_PASSWORD) == std::string::npos);
        QVERIFY(outcome.message.find(SECRET_ID_TOKEN) == std::string::npos);
    }

    // A reply that trickles for ever and one that is too large end the call, each reported like
    // a service that cannot be reached.
    void bounded_call_data() { testing::add_bounded_reply_rows(); }
    void bounded_call() {
        QFETCH(bool, trickles);
        QFETCH(QString, detail);
        FakeHttpServer server;
        // A valid success, but padded beyond the cap.
        const std::string padded = R"({"ok": true})" + std::string(1024 * 1024, ' ');
        // Both paths misbehave in the same way. In the padded case the body is still valid JSON,
        // since trailing blanks are allowed, so its size is the only ground for refusing it: 12
        // characters plus 1,048,576 spaces.
        for (const char* path : {PASSWORD_LOGIN_PATH, GOOGLE_LOGIN_PATH}) {
            if (trickles) {
                server.trickle(FakeHttpServer::POST, path, 100ms);
            } else {
                server.reply(FakeHttpServer::POST, path, 200, padded, "application/json");
            }
        }
        LoginCallOptions options = options_for(server.base_url());
        // The limit depends on the case: the reply that never ends is stopped by time, and the
        // large one has to be stopped by its size.
        options.call_limit = testing::bounded_reply_call_limit(trickles);
        // The rows are built before the server exists, so they write {host} for an address that is
        // known only now.
        detail.replace("{host}", q(server.host()));

        ServiceSession password_session;
        ServiceSession google_session;
        // The calls in a braced list run from left to right, both before the first check. Each has
        // to give the same text, whatever its path.
        for (const LoginOutcome& outcome :
             {password_login(password_session, "ana", SECRET_PASSWORD, options),
              google_credential_login(google_session, SECRET_ID_TOKEN, options)}) {
            QVERIFY(!outcome.ok);
            QCOMPARE(q(outcome.message), QString::fromUtf8(LOGIN_UNREACHABLE_PREFIX) + detail);
        }
    }

    // The service answers, but only after a pause far longer than the call's own limit.
    void slow_service_times_out() {
        // Shared by the server's handler and the test. It is declared before the server so that it
        // is destroyed after it; in the other order a handler still waiting would use a dead
        // mutex.
        struct Pause {
            std::mutex mutex;
            std::condition_variable over;
            bool released = false;
        } pause;
        FakeHttpServer server;
        server.on(FakeHttpServer::POST, "/api/login",
                  [&pause](const httplib::Request&, httplib::Response& response) {
                      std::unique_lock lock(pause.mutex);
                      // Waits with the mutex released until the flag is set, or 5 s at most.
                      // Testing the flag covers a wake-up without cause and a release that came
                      // before the wait began. The 5 s keep a broken test from hanging for good.
                      pause.over.wait_for(lock, std::chrono::seconds(5),
                                          [&pause] { return pause.released; });
                      response.set_content(R"({"ok": true})", "application/json");
                  });
        LoginCallOptions options = options_for(server.base_url());
        // 300 ms against a pause of up to 5 s, so the call's own limit has to end it while the
        // handler is still waiting.
        options.timeout = std::chrono::milliseconds(300);
        ServiceSession session;
        const LoginOutcome outcome = password_login(session, "ana", SECRET_PASSWORD, options);
        {
            // The flag changes under the mutex, so the handler cannot miss it between testing the
            // flag and going to sleep. The lock ends with this block, before the notification, so
            // a woken handler can take it at once.
            std::lock_guard lock(pause.mutex);
            pause.released = true;
        }
        // The handler is released before the checks below, because a failed QVERIFY returns at
        // once and would leave it waiting out its pause while the server is being destroyed.
        pause.over.notify_all();
        QVERIFY(!outcome.ok);
        QVERIFY2(q(outcome.message).startsWith(QString::fromUtf8(LOGIN_UNREACHABLE_PREFIX)),
                 outcome.message.c_str());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLoginCall)
#include "test_login_call.moc"
