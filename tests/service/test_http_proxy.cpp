// Which proxy a call goes through: Qt's answer turned into curl's route, the environment that
// keeps curl's own handling, the bound on a slow look-up, and calls through a proxy of the
// test's own.
#include <curl/curl.h>

#include <QElapsedTimer>
#include <QtTest>
#include <optional>
#include <string>
#include <thread>

#include "service/http_client.h"
#include "service/system_proxy.h"
#include "support/logging_proxy.h"

using namespace orvanta;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::LoggingProxy;
using orvanta::testing::RefusingPort;
using namespace std::chrono_literals;

// Lets a Kind travel in a QVariant, which addColumn<Kind> and QFETCH need. The macro specialises a
// Qt template, so it has to stand at global scope, before the namespaces below, with the full name
// of the type.
Q_DECLARE_METATYPE(orvanta::ProxyRoute::Kind)

namespace {

using Kind = ProxyRoute::Kind;

// Both spellings are listed because environment names are case-sensitive on Unix. One left over
// from the shell that starts the tests, or from an earlier row, would change the route of the rows
// that follow.
constexpr const char* PROXY_VARIABLES[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "HTTP_PROXY",  "no_proxy",    "NO_PROXY"};

// Removes the variables instead of emptying them, so that the rows about a set but empty variable
// differ from the rows with none. Unsetting a name that is not there is harmless.
void clear_proxy_environment() {
    for (const char* name : PROXY_VARIABLES) qunsetenv(name);
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Fills no user or password. With the kind alone the host stays empty and the port 0, which is how
// the tests write a direct route.
ProxyRoute route_of(Kind kind, const std::string& host = {}, int port = 0) {
    ProxyRoute route;
    route.kind = kind;
    route.host = host;
    route.port = port;
    return route;
}

}  // namespace

// Each function ending in _data supplies the rows of the test that bears the rest of its name, and
// Qt Test runs that test once per row. Rows share one process, hence one environment, so what a
// row sets has to be undone before the next.
class TestHttpProxy : public QObject {
    Q_OBJECT

  private slots:
    // curl's global set-up comes before the first call made by a test. The environment is cleared
    // here too, since cleanup() first runs after a row and would come too late for the very first
    // one.
    void initTestCase() {
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        clear_proxy_environment();
    }
    void cleanupTestCase() { curl_global_cleanup(); }
    // Qt Test calls this after every row, a failed one as well, so a qputenv in a test needs no
    // undoing of its own even when a QVERIFY returns early.
    void cleanup() { clear_proxy_environment(); }

    void route_from_qt_data() {
        QTest::addColumn<QList<QNetworkProxy>>("proxies");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("address");  // empty: none
        // The one proxy here with a user and password. route_from_qt() recognises its rows by the
        // address starting with "proxy.corp", so another proxy with that host would be expected to
        // carry them too.
        const QNetworkProxy http(QNetworkProxy::HttpProxy, "proxy.corp", 3128, "ana", "pw");
        const QNetworkProxy socks(QNetworkProxy::Socks5Proxy, "10.0.0.9", 1080);
        const QNetworkProxy caching(QNetworkProxy::HttpCachingProxy, "cache.corp", 8080);
        const QNetworkProxy direct(QNetworkProxy::NoProxy);
        QTest::newRow("no answer") << QList<QNetworkProxy>{} << Kind::Direct << QString();
        QTest::newRow("no proxy") << QList{direct} << Kind::Direct << QString();
        QTest::newRow("http proxy") << QList{http} << Kind::Http << "proxy.corp:3128";
        QTest::newRow("socks5 proxy") << QList{socks} << Kind::Socks5 << "10.0.0.9:1080";
        // A PAC file's "PROXY a; DIRECT": the first that curl can use wins.
        QTest::newRow("http proxy before direct")
            << QList{http, direct} << Kind::Http << "proxy.corp:3128";
        // The caching proxy has a usable host and port, so it is its type that disqualifies it;
        // the search goes on to the SOCKS entry instead of ending in a direct route.
        QTest::newRow("caching proxy passed over")
            << QList{caching, socks} << Kind::Socks5 << "10.0.0.9:1080";
        // A port without a host names no proxy. The entry is skipped just like an unsuitable type,
        // and the direct entry behind it decides.
        QTest::newRow("proxy without a host passed over")
            << QList{QNetworkProxy(QNetworkProxy::HttpProxy, QString(), 3128), direct}
            << Kind::Direct << QString();
    }
    void route_from_qt() {
        QFETCH(QList<QNetworkProxy>, proxies);
        QFETCH(Kind, kind);
        QFETCH(QString, address);
        // The qualification is needed: inside the class the bare name finds this test slot, which
        // hides the function under test.
        const ProxyRoute route = orvanta::route_from_qt(proxies);
        QCOMPARE(route.kind, kind);
        // A direct route has no address worth comparing, so for those rows the kind alone is
        // checked.
        if (!address.isEmpty()) QCOMPARE(q(route.address()), address);
        if (address.startsWith("proxy.corp")) {
            QCOMPARE(q(route.user), QStringLiteral("ana"));
            QCOMPARE(q(route.password), QStringLiteral("pw"));
        }
    }

    // Windows' manual proxy as the registry holds it: per scheme or for all, and the hosts
    // that go direct. {route} is "host:port", empty for none.
    void manual_proxy_route_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("bypass");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("route");
        // An https address, so in the per-scheme rows it asks for the "https=" entry. Its host has
        // dots and is not loopback, so neither <local> nor the loopback rule applies to it.
        const QString api = QStringLiteral("https://api.orvanta.test/api/update");
        QTest::newRow("switched off") << false << "10.0.0.1:3128"
                                      << "" << api << "";
        QTest::newRow("one server for all") << true << "10.0.0.1:3128"
                                            << "" << api << "10.0.0.1:3128";
        // The default is 80 even though the call itself is https: the port belongs to the proxy,
        // not to the target.
        QTest::newRow("no port: 80") << true << "proxy.corp"
                                     << "" << api << "proxy.corp:80";
        QTest::newRow("with a scheme") << true << "http://proxy.corp:8080/"
                                       << "" << api << "proxy.corp:8080";
        // Same server text as the next row; the scheme of the URL alone makes the difference,
        // b.corp:443 for https and a.corp:80 for http.
        QTest::newRow("per scheme, https") << true << "http=a.corp:80;https=b.corp:443"
                                           << "" << api << "b.corp:443";
        QTest::newRow("per scheme, http") << true << "http=a.corp:80;https=b.corp:443"
                                          << ""
                                          << "http://api.orvanta.test/x"
                                          << "a.corp:80";
        // A list without an entry for the scheme gives no route. Neither the http nor the socks
        // entry is borrowed for an https call.
        QTest::newRow("per scheme, none for https") << true << "http=a.corp:80;socks=s.corp:1080"
                                                    << "" << api << "";
        // The brackets are stripped from the host, and address() joins host and port with a plain
        // colon, hence "fd00::1" and "3128" give "fd00::1:3128".
        QTest::newRow("an IPv6 proxy") << true << "[fd00::1]:3128"
                                       << "" << api << "fd00::1:3128";
        QTest::newRow("empty server") << true << ""
                                      << "" << api << "";
        // A port that is present but not a number rejects the server; the default of 80 is for a
        // port that is absent.
        QTest::newRow("no usable port") << true << "proxy.corp:http"
                                        << "" << api << "";
        // Also shows that case is ignored: "*.ORVANTA.test" covers api.orvanta.test. The second
        // pattern has to be tried after the first fails.
        QTest::newRow("bypassed by a wildcard") << true << "10.0.0.1:3128"
                                                << "*.intranet;*.ORVANTA.test" << api << "";
        QTest::newRow("not matched by the wildcards")
            << true << "10.0.0.1:3128"
            << "*.intranet; 192.168.*" << api << "10.0.0.1:3128";
        QTest::newRow("an address bypassed") << true << "10.0.0.1:3128"
                                             << "192.168.*"
                                             << "http://192.168.1.5/"
                                             << "";
        QTest::newRow("<local>, a name without a dot") << true << "10.0.0.1:3128"
                                                       << "<local>"
                                                       << "http://nas:8080/"
                                                       << "";
        QTest::newRow("<local>, a name with a dot") << true << "10.0.0.1:3128"
                                                    << "<local>" << api << "10.0.0.1:3128";
        // The bypass list is empty here and in the localhost row, so the direct route comes from
        // the rule for the machine itself and not from the settings.
        QTest::newRow("loopback, always direct") << true << "10.0.0.1:3128"
                                                 << ""
                                                 << "http://127.0.0.1:8080/"
                                                 << "";
        QTest::newRow("localhost, always direct") << true << "10.0.0.1:3128"
                                                  << ""
                                                  << "http://localhost:8080/"
                                                  << "";
    }
    void manual_proxy_route() {
        QFETCH(bool, enabled);
        QFETCH(QString, server);
        QFETCH(QString, bypass);
        QFETCH(QString, url);
        QFETCH(QString, route);
        const InternetSettings settings{enabled, server.toStdString(), bypass.toStdString()};
        // Qualified because the slot of the same name hides the function. No value means the
        // settings name no proxy for this URL, which the comparison below turns into an empty
        // string.
        const std::optional<ProxyRoute> chosen =
            orvanta::manual_proxy_route(settings, url.toStdString());
        QCOMPARE(chosen ? q(chosen->address()) : QString(), route);
        if (chosen) QCOMPARE(chosen->kind, Kind::Http);
    }

    // A proxy variable that curl reads itself leaves the call to curl; anything else asks the
    // platform, which here (a private HOME, no desktop settings) says direct.
    void environment_leaves_curl_its_own_data() {
        QTest::addColumn<QByteArray>("variable");  // empty: none set
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<Kind>("kind");
        // HTTP_PROXY is left out because curl ignores the upper-case form of that one. The URL
        // asked about is plain http, yet the https and all variables count as well: the presence
        // of one is enough, whatever the scheme.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            QTest::newRow(name) << QByteArray(name) << QByteArray("http://127.0.0.1:9")
                                << Kind::CurlsOwn;
        }
        QTest::newRow("set but empty") << QByteArray("http_proxy") << QByteArray() << Kind::Direct;
        // no_proxy says where not to use a proxy and names none, so alone it does not hand the
        // choice to curl.
        QTest::newRow("no_proxy alone")
            << QByteArray("no_proxy") << QByteArray("*") << Kind::Direct;
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << Kind::Direct;
    }
    void environment_leaves_curl_its_own() {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(Kind, kind);
        if (!variable.isEmpty()) qputenv(variable.constData(), value);
        QCOMPARE(system_proxy_route("http://localhost:9/api/update").kind, kind);
    }

    // A look-up that hangs (WPAD on a network that does not answer) costs the call its bound,
    // not the call; one that answers in time is taken.
    void lookup_is_bounded() {
        QElapsedTimer clock;
        clock.start();
        // The look-up sleeps for 3 s against a bound of 200 ms. Its lambda captures nothing, so it
        // can go on after the call has returned without touching a dead local.
        const ProxyRoute hung = detail::bounded_route(
            [] {
                std::this_thread::sleep_for(3s);
                return route_of(Kind::Http, "late.corp", 1);
            },
            200ms);
        const qint64 waited = clock.elapsed();
        QCOMPARE(hung.kind, Kind::Direct);
        // The lower limit, a little under 200 ms to allow for timer slack, shows that the look-up
        // was waited for. The upper one, well under 3 s, shows that its end was not.
        QVERIFY2(waited >= 150 && waited < 2000, qPrintable(QString::number(waited)));

        const ProxyRoute quick =
            detail::bounded_route([] { return route_of(Kind::Socks5, "10.0.0.9", 1080); }, 5s);
        QCOMPARE(quick.kind, Kind::Socks5);
        QCOMPARE(q(quick.address()), QStringLiteral("10.0.0.9:1080"));
    }

    // A call goes through the proxy its route names, or the environment's when it leaves the
    // choice to curl; no_proxy holds, and a direct route ignores the environment. The proxy's
    // record never holds the query, which carries the token.
    void calls_take_their_route_data() {
        QTest::addColumn<QString>("route");  // "proxy", "direct" or "system"
        QTest::addColumn<bool>("environment_proxy");
        QTest::addColumn<QByteArray>("no_proxy");
        QTest::addColumn<bool>("proxied");
        QTest::newRow("route through the proxy") << "proxy" << false << QByteArray() << true;
        // The environment does name the proxy in this row, so a call that merely left its proxy
        // unset would be caught going through it.
        QTest::newRow("direct route, whatever the environment")
            << "direct" << true << QByteArray() << false;
        QTest::newRow("environment's proxy") << "system" << true << QByteArray() << true;
        QTest::newRow("environment's proxy, host in no_proxy")
            << "system" << true << QByteArray("example.org,localhost") << false;
        // Here the proxy comes from the request and not from a variable, and no_proxy still
        // exempts the host.
        QTest::newRow("route through the proxy, host in no_proxy")
            << "proxy" << false << QByteArray("localhost") << false;
    }
    void calls_take_their_route() {
        QFETCH(QString, route);
        QFETCH(bool, environment_proxy);
        QFETCH(QByteArray, no_proxy);
        QFETCH(bool, proxied);
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/update", 200, "good 203.0.113.7");
        LoggingProxy proxy;
        // The lower-case name is the one curl reads for an http URL. It is set after the proxy has
        // started, since its port is known only then.
        if (environment_proxy) qputenv("http_proxy", QByteArray::fromStdString(proxy.url()));
        if (!no_proxy.isEmpty()) qputenv("no_proxy", no_proxy);
        // The host is written as localhost, not as an address, so that it matches the name in the
        // no_proxy rows.
        const std::string url = "http://localhost:" + std::to_string(server.port()) + "/api/update";
        HttpRequest request = get_request(url, {{"token", "s3cret"}});
        // For "system" neither line applies and the request keeps its default proxy setting, which
        // is the case that consults the environment.
        if (route == "proxy") request.proxy = route_of(Kind::Http, proxy.host(), proxy.port());
        if (route == "direct") request.proxy = route_of(Kind::Direct);

        const HttpResult result = http_perform(request);

        QVERIFY2(result.completed, result.error.c_str());
        QCOMPARE(q(result.body), QStringLiteral("good 203.0.113.7"));
        // One request reaches the server whether proxied or not, so the reply alone cannot tell
        // the paths apart; the proxy's own record below does.
        QCOMPARE(server.requests().size(), std::size_t(1));
        QCOMPARE(q(server.requests()[0].query), QStringLiteral("token=s3cret"));
        const auto through = proxy.requests();
        QVERIFY2(through.size() == (proxied ? 1u : 0u), proxy.log().c_str());
        if (proxied) {
            QCOMPARE(q(through[0].target), "GET " + q(url));
            // The target above is compared without its query. This flag shows that the query did
            // arrive at the proxy and was left out of the record.
            QVERIFY(through[0].had_query);
        }
    }

    // An https call is tunnelled with CONNECT; the test's server speaks no TLS, so the call
    // fails there, past the proxy, and says so.
    void https_goes_through_the_tunnel() {
        FakeHttpServer server;
        LoggingProxy proxy;
        const std::string authority = "localhost:" + std::to_string(server.port());
        HttpRequest request = get_request("https://" + authority + "/api/update");
        request.proxy = route_of(Kind::Http, proxy.host(), proxy.port());
        // A bound for the handshake: should the plain HTTP server stay silent at the TLS greeting,
        // the call ends after 5 s without traffic.
        request.idle_timeout = 5s;

        const HttpResult result = http_perform(request);

        QVERIFY(!result.completed);
        // The text names the target and not the proxy, which tells this failure from a refusal by
        // the proxy itself.
        QCOMPARE(q(result.error), "falló la conexión segura (TLS) con " + q(authority));
        const auto through = proxy.requests();
        QVERIFY2(through.size() == 1, proxy.log().c_str());
        // CONNECT carries just host and port; the path would travel inside the tunnel, so it does
        // not appear in the record.
        QCOMPARE(q(through[0].target), "CONNECT " + q(authority));
    }

    // The URL's own port 9 plays no part, because the connection to the proxy fails first. The
    // whole text is compared, so it holds neither the target nor the token.
    void a_proxy_that_refuses_is_named() {
        RefusingPort refusing;
        HttpRequest request = get_request("http://localhost:9/api/update", {{"token", "s3cret"}});
        request.proxy = route_of(Kind::Http, "127.0.0.1", refusing.port());

        const HttpResult result = http_perform(request);

        QVERIFY(!result.completed);
        QCOMPARE(q(result.error), "el proxy " + q(refusing.host()) + " rechazó la conexión");
    }
};

// Starts a QCoreApplication without a GUI, so the tests need no display. The .moc include below is
// required because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestHttpProxy)
#include "test_http_proxy.moc"
