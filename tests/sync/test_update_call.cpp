/*
 * Makes update calls through sync_once against an HTTP server inside the test process and checks
 * the outcome's flag and text, and what the server received. A test that makes a call starts its
 * own FakeHttpServer, registers the answer for /api/update first, passes the server's address
 * through options_for and then compares the SyncOutcome. Functions ending in _data supply the rows
 * for the test of the same name, which Qt Test runs once per row. The tests share no state apart
 * from libcurl's global set-up, done before the first and undone after the last. Time limits are
 * shortened only where a test waits for one to expire.
 */
#include <curl/curl.h>

#include <QSysInfo>
#include <QUrl>
#include <QtTest>
#include <string>

#include "support/fake_http_server.h"
#include "sync/update_call.h"

using namespace orvanta;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::RefusingPort;

// Test columns are stored by metatype, so the std::string columns below rely on this. The macro
// has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(std::string)

namespace {

// Reads the bytes as UTF-8, so replies and messages with accents or a dash compare correctly with
// the QStringLiteral texts.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Common starting point for the calls; call_limit stays at its default here. A test that needs
// another limit changes its own copy afterwards.
UpdateCallOptions options_for(const std::string& base_url) {
    UpdateCallOptions options;
    options.base_url = base_url;
    options.connect_timeout = std::chrono::milliseconds(2000);
    // Generous: a loaded machine can pause a local server for a good part of a second.
    options.idle_timeout = std::chrono::milliseconds(10000);
    return options;
}

// Plus signs become spaces before the percent codes are decoded. The other way round a real plus
// would be lost: "a%2Bb+c" must give "a+b c", not "a b c". The argument is a copy because
// replace() changes it in place.
QString form_decoded(QString value) {
    return QUrl::fromPercentEncoding(value.replace('+', ' ').toUtf8());
}

}  // namespace

class TestUpdateCall : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs this before the first test and skips the tests if it fails, so no call is made
    // on a libcurl that did not start.
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }

    // The rows fix how a body is read: white space around it is removed, the text up to the first
    // space is the code, and a known code picks both the flag and the Spanish text. What follows
    // the code is added after a dash for good and nochg, and dropped for the failure codes.
    void reply_gives_outcome_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("content_type");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");

        const std::string plain = "text/plain";
        QTest::newRow("good with address")
            << 200 << plain << std::string("good 203.0.113.7") << true
            << QStringLiteral("IP actualizada — 203.0.113.7");
        QTest::newRow("nochg with address")
            << 200 << plain << std::string("nochg 203.0.113.7") << true
            << QStringLiteral("Sin cambios (la IP ya era esa) — 203.0.113.7");
        // With nothing after the code, the dash is left out too.
        QTest::newRow("good alone")
            << 200 << plain << std::string("good") << true << QStringLiteral("IP actualizada");
        QTest::newRow("nochg alone, line break after")
            << 200 << plain << std::string("nochg\n") << true
            << QStringLiteral("Sin cambios (la IP ya era esa)");
        // The words after the code must not reach the user: "token 1234 revoked" is missing from
        // the expected text.
        QTest::newRow("badauth followed by words")
            << 200 << plain << std::string("badauth token 1234 revoked") << false
            << QStringLiteral("El token guardado ya no es válido");
        QTest::newRow("badagent followed by an address")
            << 200 << plain << std::string("badagent 999.1.1.1") << false
            << QStringLiteral("Esa IP no es válida");
        QTest::newRow("dnserr")
            << 200 << plain << std::string("dnserr") << false
            << QStringLiteral(
                   "Error al hablar con Orvanta, se reintenta en la próxima sincronización");
        QTest::newRow("abuse followed by words")
            << 200 << plain << std::string("abuse slow down") << false
            << QStringLiteral("Demasiadas sincronizaciones seguidas, se reintenta en la próxima");
        QTest::newRow("nohost")
            << 200 << plain << std::string("nohost") << false
            << QStringLiteral("El subdominio guardado ya no existe (¿se borró en el panel?)");
        // Codes are compared with their case. An unknown code counts as a failure and the whole
        // text is shown, code included.
        QTest::newRow("capitals are another code")
            << 200 << plain << std::string("GOOD 203.0.113.7") << false
            << QStringLiteral("GOOD 203.0.113.7");
        QTest::newRow("unknown code shows whole text")
            << 200 << plain << std::string("911 try later") << false
            << QStringLiteral("911 try later");
        // "goodness" starts with a known code, but the word up to the space is what counts, so a
        // prefix comparison would wrongly report success here.
        QTest::newRow("code must match whole") << 200 << plain << std::string("goodness 1.2.3.4")
                                               << false << QStringLiteral("goodness 1.2.3.4");
        QTest::newRow("white space around is removed")
            << 200 << plain << std::string(" \t\r\n nochg 203.0.113.7 \r\n\v") << true
            << QStringLiteral("Sin cambios (la IP ya era esa) — 203.0.113.7");
        // Only a space ends the code. With a line break or a tab the whole body is one unknown
        // word, shown unchanged.
        QTest::newRow("line break instead of space")
            << 200 << plain << std::string("good\n203.0.113.7") << false
            << QStringLiteral("good\n203.0.113.7");
        QTest::newRow("tab instead of space") << 200 << plain << std::string("nochg\t203.0.113.7")
                                              << false << QStringLiteral("nochg\t203.0.113.7");
        // Exactly one space is taken as the separator; the second belongs to the rest and shows up
        // after the dash.
        QTest::newRow("two spaces keep the second")
            << 200 << plain << std::string("good  203.0.113.7") << true
            << QStringLiteral("IP actualizada —  203.0.113.7");
        QTest::newRow("rest kept whole")
            << 200 << plain << std::string("good 203.0.113.7 (v4)") << true
            << QStringLiteral("IP actualizada — 203.0.113.7 (v4)");
        QTest::newRow("empty body") << 200 << plain << std::string() << false << QString();
        // Trimming leaves nothing, which is a failure with an empty message, the same as an empty
        // body.
        QTest::newRow("only white space")
            << 200 << plain << std::string(" \r\n") << false << QString();
        // The HTTP status has no say: a known code in the body decides, even under a 500.
        QTest::newRow("status 500 with good")
            << 500 << plain << std::string("good 203.0.113.7") << true
            << QStringLiteral("IP actualizada — 203.0.113.7");
        QTest::newRow("error page shown trimmed")
            << 404 << std::string("text/html") << std::string("\n<h1>Not Found</h1>\n") << false
            << QStringLiteral("<h1>Not Found</h1>");
        // The literal is split because a hex escape takes in every hex digit that follows: written
        // in one piece, the "a" of "al" would become part of \xF1.
        QTest::newRow("latin-1 declared") << 200 << std::string("text/plain; charset=ISO-8859-1")
                                          << std::string(
                                                 "Se\xF1"
                                                 "al perdida")
                                          << false << QStringLiteral("Señal perdida");
        // Byte A0 is a no-break space in Latin-1 but is not valid UTF-8 alone, so the text has to
        // be decoded by its charset before it is trimmed.
        QTest::newRow("latin-1 no-break spaces around")
            << 200 << std::string("text/plain; charset=latin1")
            << std::string("\xA0nochg 203.0.113.7\xA0") << true
            << QStringLiteral("Sin cambios (la IP ya era esa) — 203.0.113.7");
        QTest::newRow("no content type") << 200 << std::string() << std::string("good 10.0.0.1")
                                         << true << QStringLiteral("IP actualizada — 10.0.0.1");
    }
    void reply_gives_outcome() {
        QFETCH(int, status);
        QFETCH(std::string, content_type);
        QFETCH(std::string, body);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/update", status, body, content_type);

        const SyncOutcome outcome = sync_once("tok", options_for(server.base_url()));

        // QCOMPARE leaves the test at the first mismatch, so a wrong text is reported ahead of the
        // bare flag.
        QCOMPARE(q(outcome.message), message);
        QCOMPARE(outcome.ok, ok);
    }

    void unreachable_service_hides_token_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("silent after connecting") << "silent";
        QTest::newRow("stalls after the headers") << "headers";
        QTest::newRow("redirects never end") << "loop";
    }
    // Whatever way the call fails, the message must explain it without giving away any part of the
    // request's query, where the token travels.
    void unreachable_service_hides_token() {
        QFETCH(QString, scenario);
        RefusingPort refusing;
        FakeHttpServer server;
        if (scenario == "silent") {
            server.on(FakeHttpServer::GET, "/api/update",
                      [&server](const auto&, auto&) { server.stall_until_released(); });
        } else if (scenario == "headers") {
            // The headers go out at once and the body then blocks, so this row passes the
            // connecting stage and has to be ended by the idle limit.
            server.on(FakeHttpServer::GET, "/api/update", [&server](const auto&, auto& response) {
                response.set_chunked_content_provider("text/plain", [&server](size_t, auto&) {
                    server.stall_until_released();
                    return false;
                });
            });
        } else if (scenario == "loop") {
            // The path redirects to itself, so the call can end only by giving up on redirects.
            server.redirect(FakeHttpServer::GET, "/api/update", "/api/update");
        }
        const std::string base = scenario == "refused" ? refusing.base_url() : server.base_url();
        // The space, ampersand, slash and ñ change when encoded for a URL, while "Secr3t" stays
        // the same either way. Searching for that part therefore finds a leak in both forms.
        const std::string token = "Secr3t tok&n/ñ";

        UpdateCallOptions options = options_for(base);
        // These two rows wait until the idle limit expires; with the usual ten seconds each would
        // take that long.
        if (scenario == "silent" || scenario == "headers") {
            options.idle_timeout = std::chrono::milliseconds(300);
        }

        const SyncOutcome outcome = sync_once(token, options);

        QVERIFY(!outcome.ok);
        const QString message = q(outcome.message);
        const QString prefix = QStringLiteral("Error de conexión: ");
        // The prefix alone is not enough: some reason has to follow it.
        QVERIFY2(message.startsWith(prefix) && message.size() > prefix.size(),
                 outcome.message.c_str());
        // The parameter names and the question mark catch a message that quotes the URL even when
        // the token itself has been cut out.
        for (const QString& secret : {QStringLiteral("Secr3t"), QStringLiteral("token="),
                                      QStringLiteral("client_hostname"), QStringLiteral("?")}) {
            QVERIFY2(!message.contains(secret), outcome.message.c_str());
        }
    }

    // Two calls are needed: the first reply sets a cookie for the whole site, and the second
    // request would carry it if calls shared a cookie store.
    void request_is_exact_and_carries_no_cookie() {
        FakeHttpServer server;
        server.on(FakeHttpServer::GET, "/api/update", [](const auto&, auto& response) {
            response.set_header("Set-Cookie", "sid=1; Path=/");
            response.set_content("nochg 203.0.113.7", "text/plain");
        });

        sync_once("a b&c=ñ+/", options_for(server.base_url()));
        const SyncOutcome second = sync_once("x", options_for(server.base_url()));

        QVERIFY(second.ok);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(2));
        const auto& request = requests[0];
        QCOMPARE(q(request.method), QStringLiteral("GET"));
        QCOMPARE(q(request.path), QStringLiteral("/api/update"));
        const QStringList query = q(request.query).split('&');
        // Checked before the indexing below, since a failed QCOMPARE returns and the missing
        // elements are never touched.
        QCOMPARE(query.size(), 3);
        // Form encoding, character by character: the space becomes +, & %26, = %3D, ñ its two
        // UTF-8 bytes %C3%B1, + %2B and / %2F. An unencoded & would have split the token into two
        // parameters.
        QCOMPARE(query[0], QStringLiteral("token=a+b%26c%3D%C3%B1%2B%2F"));
        QVERIFY(query[1].startsWith("client_hostname="));
        // 16 is the length of "client_hostname=", so mid() leaves the value alone.
        QCOMPARE(form_decoded(query[1].mid(16)), QSysInfo::machineHostName());
        QCOMPARE(query[2], "client_os=" + q(client_os()));
        QCOMPARE(q(request.header("User-Agent")), QStringLiteral("orvanta-sync/") + APP_VERSION);
        QVERIFY(request.body.empty());
        QVERIFY(!request.has_header("Content-Type"));
        for (const auto& each : requests) QVERIFY(!each.has_header("Cookie"));
    }

    // The reply is one short line. Of a longer body only its first 64 KiB are read, and shown
    // like any other reply, cut where a character ends; one that trickles for ever ends the call
    // at its limit, and the worker goes on to its next call.
    void bounded_reply_data() {
        // {host} and {kept} are filled in by the test, because the server's address and the long
        // bodies exist only there.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");  // {host}: the server's; {kept}: the body's start
        QTest::newRow("64 KiB") << "fits" << true << QStringLiteral("IP actualizada — {kept}");
        QTest::newRow("one byte more")
            << "over" << true << QStringLiteral("IP actualizada — {kept}");
        QTest::newRow("an error page of a megabyte") << "page" << false << "{kept}";
        QTest::newRow("a reply without end") << "endless" << false << "{kept}";
        QTest::newRow("cut inside a character") << "accents" << false << "{kept}";
        QTest::newRow("trickles") << "trickle" << false
                                  << QStringLiteral(
                                         "Error de conexión: {host} no terminó de responder en "
                                         "500 milisegundos");
    }
    void bounded_reply() {
        QFETCH(QString, scenario);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        constexpr std::size_t CAP = 64 * 1024;
        const std::string line = "good 203.0.113.7 ";
        // Twelve characters of markup and a megabyte of "p", far beyond the cap. The text has no
        // known code, so its start is shown as it is.
        const std::string page = "<html><body>" + std::string(1024 * 1024, 'p');
        // One byte, then two-byte characters: the cut falls inside one.
        std::string accents = "x";
        while (accents.size() <= CAP) accents += "ñ";
        std::string kept;
        FakeHttpServer server;
        if (scenario == "trickle") {
            // A piece every 100 ms stays well inside the idle limit of 1000 ms, so the limit on
            // the whole call is what has to end it.
            server.trickle(FakeHttpServer::GET, "/api/update", std::chrono::milliseconds(100));
        } else if (scenario == "endless") {
            std::string chunk;
            for (int each = 0; each < 1024; ++each) chunk += "911 ";
            server.endless(FakeHttpServer::GET, "/api/update", chunk);
            kept = std::string(CAP, ' ');
            // The pattern repeats every four bytes and 65536 is a multiple of four, so the kept
            // part ends in the space after a "911".
            for (std::size_t at = 0; at < CAP; ++at) kept[at] = "911 "[at % 4];
            kept.pop_back();  // the trailing space is trimmed
        } else if (scenario == "page") {
            server.reply(FakeHttpServer::GET, "/api/update", 404, page, "text/html");
            kept = page.substr(0, CAP);
        } else if (scenario == "accents") {
            server.reply(FakeHttpServer::GET, "/api/update", 200, accents,
                         "text/plain; charset=utf-8");
            // The body is 1 + 2 × 32768 = 65537 bytes. A cut at 65536 would keep the first half of
            // the last ñ, so the text has to stop one byte earlier, at 65535.
            kept = accents.substr(0, CAP - 1);
        } else {
            const std::size_t size = scenario == "fits" ? CAP : CAP + 1;
            const std::string body = line + std::string(size - line.size(), 'x');
            server.reply(FakeHttpServer::GET, "/api/update", 200, body);
            const std::size_t code = std::string("good ").size();
            // The code and its space take 5 bytes, leaving 65531 to show. Both sizes expect the
            // same text: in the longer body the 65537th byte is the one that is dropped.
            kept = body.substr(code, CAP - code);
        }
        UpdateCallOptions options = options_for(server.base_url());
        options.idle_timeout = std::chrono::milliseconds(1000);
        // Only the trickle needs a short limit; the size rows must not race it on a loaded machine.
        options.call_limit = scenario == "trickle" ? std::chrono::milliseconds(500)
                                                   : std::chrono::milliseconds(60000);

        const SyncOutcome outcome = sync_once("tok", options);

        QCOMPARE(outcome.ok, ok);
        message.replace("{host}", q(server.host())).replace("{kept}", q(kept));
        QCOMPARE(q(outcome.message), message);
    }

    // The first path only redirects, so the address in the message proves that the second one was
    // asked and its body read.
    void redirects_are_followed() {
        FakeHttpServer server;
        server.redirect(FakeHttpServer::GET, "/api/update", "/v2/update");
        server.reply(FakeHttpServer::GET, "/v2/update", 200, "good 198.51.100.2");

        const SyncOutcome outcome = sync_once("tok", options_for(server.base_url()));

        QCOMPARE(q(outcome.message), QStringLiteral("IP actualizada — 198.51.100.2"));
        QVERIFY(outcome.ok);
    }

    // Both values are sent with each update. The name is checked everywhere, the system's name
    // only on Windows and Linux.
    void client_identity_is_the_systems() {
        QCOMPARE(q(client_hostname()), QSysInfo::machineHostName());
#ifdef _WIN32
        QCOMPARE(q(client_os()), QStringLiteral("Windows"));
#elif defined(__linux__)
        QCOMPARE(q(client_os()), QStringLiteral("Linux"));
#endif
    }
};

// Runs without a GUI application, so the tests need no display. The moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestUpdateCall)
#include "test_update_call.moc"
