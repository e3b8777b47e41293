/*
 * Checks how the account's subdomains are requested, read from the service's reply and narrowed to
 * those not yet saved. Most tests feed a hand-made HttpResult to read_subdomain_list, or lists to
 * offer_subdomains, and compare the text and rows that come back, so they need no network. The
 * last ones run fetch_subdomains through a ServiceSession against a local server or a refusing
 * port, which covers the cookie, the limits and transport errors. libcurl is set up once before
 * all of them and released after the last.
 */
#include <curl/curl.h>

#include <QtTest>
#include <set>
#include <string>
#include <vector>

#include "service/deep_json.h"
#include "service/service_session.h"
#include "service/subdomain_list.h"
#include "support/bounded_reply_cases.h"
#include "support/fake_http_server.h"

using namespace orvanta;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::HOSTILE_NESTING;
using orvanta::testing::nested_arrays;
using orvanta::testing::nested_objects;
using orvanta::testing::RecordedRequest;
using orvanta::testing::RefusingPort;
using namespace std::chrono_literals;

namespace {

// Starts a failure that carries a detail, with a colon and a space. A reply that is JSON but not
// usable gives the same sentence ending in a full stop, with nothing after it.
const QString DETAIL_PREFIX = QStringLiteral("No se pudo cargar la lista: ");
const QString TOO_DEEP = QStringLiteral("el JSON anida listas y objetos a más de 128 niveles");

// Decodes UTF-8, so accented text compares correctly and a failed QCOMPARE prints it readably.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Keeps order and duplicates, so comparing its result with an expected list checks both.
QStringList fqdns_of(const std::vector<ListedSubdomain>& subdomains) {
    QStringList fqdns;
    for (const ListedSubdomain& subdomain : subdomains) fqdns << q(subdomain.fqdn);
    return fqdns;
}

// Stands for an exchange that finished, whatever its status. Tests of transport failures start
// from this result and then overwrite completed and error.
HttpResult reply(long status, const QByteArray& body, const std::string& charset = {}) {
    HttpResult result;
    result.completed = true;
    result.status = status;
    result.body = body.toStdString();
    result.charset = charset;
    return result;
}

// Order and duplicates are lost here, which does not matter for saved names: they are only looked
// up.
std::set<std::string> fqdn_set(const QStringList& fqdns) {
    std::set<std::string> set;
    for (const QString& fqdn : fqdns) set.insert(fqdn.toStdString());
    return set;
}

// Builds name and token from the fqdn, so "a.t" becomes {"n-a.t", "a.t", "t-a.t"}. A row that had
// been paired with another element's token would show at once.
std::vector<ListedSubdomain> listed_as(const QStringList& fqdns) {
    std::vector<ListedSubdomain> subdomains;
    for (const QString& fqdn : fqdns) {
        subdomains.push_back(
            {"n-" + fqdn.toStdString(), fqdn.toStdString(), "t-" + fqdn.toStdString()});
    }
    return subdomains;
}

const QByteArray ELEMENT_A = R"({"name":"casa","fqdn":"casa.orvanta.test","token":"tA"})";
const QByteArray ELEMENT_B = R"({"name":"nas","fqdn":"nas.orvanta.test","token":"tB"})";

// Joins the text unchecked: the caller puts the commas between elements, and may pass malformed or
// hostile ones on purpose.
QByteArray listing(const QByteArray& elements) {
    return R"({"ok":true,"subdomains":[)" + elements + "]}";
}

}  // namespace

class TestSubdomainList : public QObject {
    Q_OBJECT

  private slots:
    // libcurl's global setup has to come before the sessions that the tests create. If it fails,
    // Qt Test skips the test functions. The sessions are locals of the tests, so they are gone
    // when cleanupTestCase runs.
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }

    // Pins the defaults: 15 s to connect, 15 s without data, 60 s for the whole call and 1 MiB
    // (1,048,576 bytes) of reply. The request carries no credentials of its own; the session adds
    // the cookie.
    void request_is_a_plain_get() {
        const HttpRequest request = subdomain_list_request("https://svc.test");
        QCOMPARE(request.method, HttpRequest::Method::Get);
        QCOMPARE(q(request.url), QStringLiteral("https://svc.test/api/subdomains"));
        QVERIFY(request.query.empty());
        QVERIFY(request.headers.empty());
        QVERIFY(request.body.empty());
        QCOMPARE(request.connect_timeout, std::chrono::milliseconds(15000));
        QCOMPARE(request.idle_timeout, std::chrono::milliseconds(15000));
        QCOMPARE(request.call_limit, std::chrono::milliseconds(60000));
        QCOMPARE(request.max_reply_bytes, std::size_t(1024 * 1024));
    }

    // Replies that reach the service and are JSON: only the body decides, never the status code.
    void reads_reply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("fqdns");

        // Used when the body is JSON but gives neither a usable listing nor an error text.
        const QString failed = QStringLiteral("No se pudo cargar la lista.");
        // B, A, B must come back as nas, casa, nas: the reader neither sorts nor merges.
        QTest::newRow("listing in order, duplicates kept")
            << 200 << listing(ELEMENT_B + "," + ELEMENT_A + "," + ELEMENT_B) << true << QString()
            << QStringList{"nas.orvanta.test", "casa.orvanta.test", "nas.orvanta.test"};
        QTest::newRow("listing under an error status")
            << 500 << listing(ELEMENT_A) << true << QString() << QStringList{"casa.orvanta.test"};
        // With ok true, a missing or null list means an empty account and is a success. A list of
        // another type, as in the object and text rows further down, is a failure.
        QTest::newRow("no subdomains member")
            << 200 << QByteArray(R"({"ok":true})") << true << QString() << QStringList{};
        QTest::newRow("null subdomains") << 200 << QByteArray(R"({"ok":true,"subdomains":null})")
                                         << true << QString() << QStringList{};
        QTest::newRow("unknown members ignored")
            << 200
            << QByteArray(R"({"ok":true,"extra":1,"subdomains":[{"id":7,"name":"a","fqdn":"a.t",)"
                          R"("token":"x","ttl":60}]})")
            << true << QString() << QStringList{"a.t"};
        // Seven elements are dropped: four that are not objects, one without a name, one with a
        // number as token and one with a null fqdn. They are skipped one by one, so the good
        // element at the end still arrives.
        QTest::newRow("unusable elements left out")
            << 200
            << listing(
                   R"(1,"casa",null,[],{"fqdn":"a.t","token":"x"},)"
                   R"({"name":"b","fqdn":"b.t","token":5},{"name":"c","fqdn":null,"token":"x"},)" +
                   ELEMENT_A)
            << true << QString() << QStringList{"casa.orvanta.test"};
        QTest::newRow("subdomains an object")
            << 200 << QByteArray(R"({"ok":true,"subdomains":{"fqdn":"a.t"}})") << false << failed
            << QStringList{};
        QTest::newRow("subdomains a text") << 200 << QByteArray(R"({"ok":true,"subdomains":"a.t"})")
                                           << false << failed << QStringList{};

        QTest::newRow("error text under an error status")
            << 401 << QByteArray(R"({"ok":false,"error":"Sesión caducada"})") << false
            << QStringLiteral("Sesión caducada") << QStringList{};
        QTest::newRow("error text under 200")
            << 200 << QByteArray(R"({"ok":false,"error":"Cuenta bloqueada"})") << false
            << QStringLiteral("Cuenta bloqueada") << QStringList{};
        // An empty string is still a text and is handed on as it is, without the fallback
        // sentence. A caller must therefore look at ok, as an empty status does not mean success.
        QTest::newRow("empty error text") << 403 << QByteArray(R"({"ok":false,"error":""})")
                                          << false << QString() << QStringList{};
        QTest::newRow("no error member")
            << 500 << QByteArray(R"({"ok":false})") << false << failed << QStringList{};
        QTest::newRow("error null") << 200 << QByteArray(R"({"ok":false,"error":null})") << false
                                    << failed << QStringList{};
        // Only a string counts as error text; a number is not converted to "42" but gives the
        // fallback.
        QTest::newRow("error a number")
            << 200 << QByteArray(R"({"ok":false,"error":42})") << false << failed << QStringList{};
        QTest::newRow("ok missing, listing ignored")
            << 200 << QByteArray(R"({"subdomains":[)" + ELEMENT_A + "]}") << false << failed
            << QStringList{};
        // Only the JSON boolean true is success. The text "true" is not, so the reader goes on to
        // the error member and returns "no".
        QTest::newRow("ok a text") << 200 << QByteArray(R"({"ok":"true","error":"no"})") << false
                                   << QStringLiteral("no") << QStringList{};
        QTest::newRow("ok the number 1")
            << 200 << QByteArray(R"({"ok":1,"subdomains":[]})") << false << failed << QStringList{};
        // A body whose top level is not an object has no members to look up, so it must end in the
        // fallback rather than in an exception.
        QTest::newRow("array body")
            << 200 << QByteArray("[" + ELEMENT_A + "]") << false << failed << QStringList{};
        QTest::newRow("text body")
            << 200 << QByteArray(R"("ok")") << false << failed << QStringList{};
        QTest::newRow("null body") << 200 << QByteArray("null") << false << failed << QStringList{};
    }
    void reads_reply() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(QStringList, fqdns);

        // The client error is left empty, so the text in the result can come only from the body or
        // the fallback.
        const SubdomainListResult result = read_subdomain_list(reply(status, body));
        QCOMPARE(result.ok, ok);
        QCOMPARE(q(result.status), text);
        QCOMPARE(fqdns_of(result.subdomains), fqdns);
    }

    // No trimming, lower-casing or check for emptiness: an empty name, a capital Ñ and a space in
    // the token all pass. Only JSON escapes are resolved, so a b\"c in the body arrives as a b"c.
    void hands_on_every_member_as_sent() {
        const SubdomainListResult result = read_subdomain_list(reply(
            200, listing("{\"name\":\"\",\"fqdn\":\"Ñu.orvanta.test\",\"token\":\"a b\\\"c\"}," +
                         ELEMENT_B)));
        QVERIFY(result.ok);
        const std::vector<ListedSubdomain> expected{{"", "Ñu.orvanta.test", "a b\"c"},
                                                    {"nas", "nas.orvanta.test", "tB"}};
        QVERIFY(result.subdomains == expected);
    }

    void decodes_the_declared_charset() {
        // Byte 0xF3 is ó in ISO-8859-1, but followed by n it is not valid UTF-8. The body must be
        // converted before it is parsed, or the JSON reader would refuse it.
        const QByteArray latin1 =
            QByteArray(R"({"ok":false,"error":"Sesi)") + char(0xF3) + QByteArray(R"(n caducada"})");
        const SubdomainListResult result = read_subdomain_list(reply(200, latin1, "iso-8859-1"));
        QCOMPARE(q(result.status), QStringLiteral("Sesión caducada"));
    }

    // Not reaching the service, and a body that is not JSON, give the failure text with the
    // client's or the reader's own description after it.
    void failure_with_detail_data() {
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("client_error");
        QTest::addColumn<QString>("detail");  // empty: the reader's, whatever it says

        QTest::newRow("transport failure")
            << false << QByteArray() << QStringLiteral("Failed to connect to svc.test port 443")
            << QStringLiteral("Failed to connect to svc.test port 443");
        QTest::newRow("timeout") << false << QByteArray()
                                 << QStringLiteral("Operation timed out after 15000 milliseconds")
                                 << QStringLiteral("Operation timed out after 15000 milliseconds");
        QTest::newRow("html error page")
            << true << QByteArray("<html><body>502 Bad Gateway</body></html>") << QString()
            << QStringLiteral("la respuesta no es JSON (¿una página de acceso a la red?)");
        QTest::newRow("empty body")
            << true << QByteArray() << QString() << QStringLiteral("la respuesta está vacía");
        // The detail is left empty here, so the test asks only that some text follows the prefix
        // and does not fix the wording.
        QTest::newRow("truncated json")
            << true << QByteArray(R"({"ok":true,"subdomains":[)") << QString() << QString();
        // The byte 0xFF never occurs in UTF-8, and no charset is declared that could give it a
        // meaning.
        QTest::newRow("invalid utf-8")
            << true << QByteArray("{\"ok\":false,\"error\":\"\xff\"}") << QString() << QString();
        // Refused while it is read, before any part of the program walks down it.
        QTest::newRow("listing with an element nested 100,000 deep")
            << true << listing(ELEMENT_A + "," + nested_objects(HOSTILE_NESTING)) << QString()
            << TOO_DEEP;
        QTest::newRow("arrays nested 100,000 deep")
            << true << nested_arrays(HOSTILE_NESTING) << QString() << TOO_DEEP;
    }
    void failure_with_detail() {
        QFETCH(bool, completed);
        QFETCH(QByteArray, body);
        QFETCH(QString, client_error);
        QFETCH(QString, detail);

        // All rows share status 502. For the rows that did not complete, the client's error must
        // win over the empty body, which would otherwise be reported as an empty reply.
        HttpResult result = reply(502, body);
        result.completed = completed;
        result.error = client_error.toStdString();
        const SubdomainListResult read = read_subdomain_list(result);
        QVERIFY(!read.ok);
        QVERIFY(read.subdomains.empty());
        const QString status = q(read.status);
        QVERIFY2(status.startsWith(DETAIL_PREFIX), qPrintable(status));
        if (!detail.isEmpty()) {
            QCOMPARE(status.mid(DETAIL_PREFIX.size()), detail);
        } else {
            QVERIFY2(status.size() > DETAIL_PREFIX.size(), qPrintable(status));
        }
    }

    // The detail says where the reply goes wrong and quotes none of it: from a reply cut off
    // inside an element that would be the element's token.
    void reader_detail_quotes_nothing_of_the_reply_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kept");  // the place that the detail names
        // The text before the token ends at column 46 and the token's ten characters fill 47 to
        // 56, so the cut is reported at 57.
        QTest::newRow("cut inside a token")
            << QByteArray("{\"ok\":true,\"subdomains\":[{\"name\":\"a\",\"token\":\"SECRET-tok")
            << QStringLiteral(": el JSON está incompleto: se corta en la línea 1, columna 57");
        // The closing quote is at column 21 and the space at 22, so the first wrong character, x,
        // is at 23.
        QTest::newRow("junk after a token")
            << QByteArray(R"({"token":"SECRET-tok" x)")
            << QStringLiteral(": JSON no válido en la línea 1, columna 23");
        // JSON allows no raw control characters inside a string. The token fills columns 11 to 20,
        // so the byte 0x01 is at 21.
        QTest::newRow("control character in a token")
            << QByteArray("{\"token\":\"SECRET-tok\x01\"}")
            << QStringLiteral(": JSON no válido en la línea 1, columna 21");
    }
    void reader_detail_quotes_nothing_of_the_reply() {
        QFETCH(QByteArray, body);
        QFETCH(QString, kept);
        const QString status = q(read_subdomain_list(reply(200, body)).status);
        QVERIFY2(status.startsWith(DETAIL_PREFIX), qPrintable(status));
        QVERIFY2(status.contains(kept), qPrintable(status));
        // Looks for the two halves of the token separately, so quoting just its tail is caught
        // too. "tok" also matches the key "token", so the detail may not name that either.
        QVERIFY2(
            !status.contains(QStringLiteral("SECRET")) && !status.contains(QStringLiteral("tok")),
            qPrintable(status));
    }

    void offer_data() {
        // Here listed is what the service returned, saved what the app already syncs, and rows
        // what is left to offer. The status is empty whenever there are rows.
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("link");

        const QString none = QStringLiteral(
            "Todavía no tienes ningún subdominio DNS dinámico. Créalo en el panel web y vuelve a "
            "abrir esta app.");
        const QString all = QStringLiteral("Ya estás sincronizando todos tus subdominios.");
        QTest::newRow("empty account")
            << QStringList{} << QStringList{} << QStringList{} << none << true;
        // An empty account is recognised from the listing alone. Otherwise no rows would be left
        // and the text would wrongly say that everything is being synced.
        QTest::newRow("empty account, entries saved")
            << QStringList{} << QStringList{"a.t"} << QStringList{} << none << true;
        // Both copies of a.t are covered by one saved entry, and z.t, saved but no longer listed,
        // has no effect.
        QTest::newRow("all saved")
            << QStringList{"a.t", "b.t", "a.t"} << QStringList{"b.t", "a.t", "z.t"} << QStringList{}
            << all << false;
        // From c, a, b, d the saved a and d drop out, leaving c, b in the service's order, not
        // sorted.
        QTest::newRow("service order, saved left out")
            << QStringList{"c.t", "a.t", "b.t", "d.t"} << QStringList{"a.t", "d.t"}
            << QStringList{"c.t", "b.t"} << QString() << false;
        // Names are compared byte for byte: a saved casa.t hides casa.t but not Casa.T. The next
        // row shows the same for a trailing dot.
        QTest::newRow("case differs, offered")
            << QStringList{"Casa.T", "casa.t"} << QStringList{"casa.t"} << QStringList{"Casa.T"}
            << QString() << false;
        QTest::newRow("trailing dot differs, offered") << QStringList{"a.t."} << QStringList{"a.t"}
                                                       << QStringList{"a.t."} << QString() << false;
        // Duplicates are not merged, so one subdomain can fill two rows.
        QTest::newRow("listed twice, offered twice")
            << QStringList{"a.t", "b.t", "a.t"} << QStringList{"b.t"} << QStringList{"a.t", "a.t"}
            << QString() << false;
    }
    void offer() {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, saved);
        QFETCH(QStringList, rows);
        QFETCH(QString, status);
        QFETCH(bool, link);

        const SubdomainOffer offer = offer_subdomains(listed_as(listed), fqdn_set(saved));
        QCOMPARE(fqdns_of(offer.rows), rows);
        QCOMPARE(q(offer.status), status);
        QCOMPARE(offer.show_panel_link, link);
        // A row hands on the listed subdomain itself, not just its fqdn.
        for (const ListedSubdomain& row : offer.rows) {
            QCOMPARE(q(row.token), QStringLiteral("t-") + q(row.fqdn));
        }
    }

    // The call goes through the session, so the cookie set at login goes with it.
    void fetches_with_the_session_cookie() {
        FakeHttpServer server;
        server.on(FakeHttpServer::POST, "/api/login", [](const auto&, httplib::Response& response) {
            response.set_header("Set-Cookie", "sid=s3ss10n; Path=/; HttpOnly");
            response.set_content(R"({"ok":true})", "application/json");
        });
        server.on(
            FakeHttpServer::GET, "/api/subdomains",
            [](const httplib::Request& request, httplib::Response& response) {
                // find is used because the header may hold more than this one cookie. Without the
                // cookie the server answers 401 with its own text, which the first call below
                // expects.
                if (request.get_header_value("Cookie").find("sid=s3ss10n") == std::string::npos) {
                    response.status = 401;
                    response.set_content(R"({"ok":false,"error":"Inicia sesión"})",
                                         "application/json");
                    return;
                }
                response.set_content(listing(ELEMENT_A).toStdString(), "application/json");
            });

        // This call comes before any login and must be refused. It proves that the server does
        // check the cookie; without it the second half could pass with no cookie sent.
        ServiceSession fresh;
        const SubdomainListResult without = fetch_subdomains(fresh, server.base_url());
        QVERIFY(!without.ok);
        QCOMPARE(q(without.status), QStringLiteral("Inicia sesión"));

        // Login and listing must use the same session object, since that is what carries the
        // cookie from one call to the next. Here completed means only that the exchange finished,
        // not that the login was accepted.
        ServiceSession session;
        QVERIFY(
            session.perform(post_json_request(server.base_url() + "/api/login", "{}")).completed);
        const SubdomainListResult with = fetch_subdomains(session, server.base_url());
        QVERIFY(with.ok);
        QCOMPARE(fqdns_of(with.subdomains), QStringList{"casa.orvanta.test"});

        // The server saw GET, POST, GET in that order, so the last entry is the listing call made
        // with the cookie.
        const RecordedRequest last = server.requests().back();
        QCOMPARE(q(last.method), QStringLiteral("GET"));
        QCOMPARE(q(last.target), QStringLiteral("/api/subdomains"));
        QVERIFY(last.body.empty());
    }

    // A reply that trickles for ever and one that is too large end the call like a failure to
    // reach the service.
    void bounded_call_data() { testing::add_bounded_reply_rows(); }
    void bounded_call() {
        QFETCH(bool, trickles);
        QFETCH(QString, detail);
        FakeHttpServer server;
        // An idle timeout does not end a reply that keeps arriving, so only the limit on the whole
        // call can stop this one.
        if (trickles) {
            server.trickle(FakeHttpServer::GET, "/api/subdomains", 100ms);
        } else {
            // White space after the document is valid JSON, so this body would be read as a good
            // listing if its size were ignored. The 1,048,576 spaces alone fill the limit, and the
            // listing takes it over.
            server.reply(FakeHttpServer::GET, "/api/subdomains", 200,
                         (listing(ELEMENT_A) + QByteArray(1024 * 1024, ' ')).toStdString(),
                         "application/json");
        }
        // Only the address and the call limit are set; the size limit stays at its default, which
        // the oversized body relies on.
        SubdomainListOptions options;
        options.base_url = server.base_url();
        options.call_limit = testing::bounded_reply_call_limit(trickles);
        ServiceSession session;

        const SubdomainListResult result = fetch_subdomains(session, options);

        QVERIFY(!result.ok);
        const QString host = q(server.host());
        // The rows are built before this server exists, so they hold the placeholder {host}, which
        // is filled in here. replace changes the fetched detail in place, which is harmless as it
        // belongs to this row's run.
        QCOMPARE(q(result.status), DETAIL_PREFIX + detail.replace("{host}", host));
    }

    // Checks only that something follows the prefix, as the wording for a refused connection
    // belongs to the client library and can differ between systems.
    void unreachable_service_gives_the_client_detail() {
        RefusingPort port;
        ServiceSession session;
        const SubdomainListResult result = fetch_subdomains(session, port.base_url());
        QVERIFY(!result.ok);
        const QString status = q(result.status);
        QVERIFY2(status.startsWith(DETAIL_PREFIX) && status.size() > DETAIL_PREFIX.size(),
                 qPrintable(status));
    }
};

// Supplies main with an event loop but no GUI, so the tests also run where there is no display.
QTEST_GUILESS_MAIN(TestSubdomainList)
#include "test_subdomain_list.moc"
