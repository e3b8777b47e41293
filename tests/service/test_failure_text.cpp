#include <curl/curl.h>

#include <QtTest>
#include <cerrno>
#include <string>

#include "service/failure_text.h"

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

class TestFailureText : public QObject {
    Q_OBJECT

  private slots:
    void curl_failures_read_in_spanish_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<qlonglong>("os_error");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("curl_text");
        QTest::addColumn<QString>("expected");
        const QString svc = QStringLiteral("svc.orvanta.test");
        const QString any = QStringLiteral("curl's own words");

        QTest::newRow("name not resolved")
            << int(CURLE_COULDNT_RESOLVE_HOST) << 0ll << svc
            << "Could not resolve host: svc.orvanta.test"
            << QStringLiteral("no se encontró el servidor svc.orvanta.test");
        QTest::newRow("name not resolved, host unknown")
            << int(CURLE_COULDNT_RESOLVE_HOST) << 0ll << QString() << any
            << QStringLiteral("no se encontró el servidor");
        QTest::newRow("proxy name not resolved")
            << int(CURLE_COULDNT_RESOLVE_PROXY) << 0ll << svc
            << "Could not resolve proxy: proxy.lan"
            << QStringLiteral("no se encontró el proxy proxy.lan");
        QTest::newRow("proxy name not resolved, curl names none")
            << int(CURLE_COULDNT_RESOLVE_PROXY) << 0ll << svc << any
            << QStringLiteral("no se encontró el proxy");

        QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << qlonglong(ECONNREFUSED)
                                 << "127.0.0.1:9" << any
                                 << QStringLiteral("127.0.0.1:9 rechazó la conexión");
        QTest::newRow("refused, Winsock") << int(CURLE_COULDNT_CONNECT) << 10061ll << svc << any
                                          << QStringLiteral("svc.orvanta.test rechazó la conexión");
        QTest::newRow("refused, host unknown")
            << int(CURLE_COULDNT_CONNECT) << qlonglong(ECONNREFUSED) << QString() << any
            << QStringLiteral("el servidor rechazó la conexión");
        QTest::newRow("host unreachable")
            << int(CURLE_COULDNT_CONNECT) << qlonglong(EHOSTUNREACH) << svc << any
            << QStringLiteral("no hay ruta hasta svc.orvanta.test");
        QTest::newRow("host unreachable, Winsock")
            << int(CURLE_COULDNT_CONNECT) << 10065ll << svc << any
            << QStringLiteral("no hay ruta hasta svc.orvanta.test");
        QTest::newRow("network unreachable")
            << int(CURLE_COULDNT_CONNECT) << qlonglong(ENETUNREACH) << svc << any
            << QStringLiteral("no hay conexión con la red");
        QTest::newRow("network unreachable, Winsock")
            << int(CURLE_COULDNT_CONNECT) << 10051ll << svc << any
            << QStringLiteral("no hay conexión con la red");
        QTest::newRow("no connection, other cause")
            << int(CURLE_COULDNT_CONNECT) << 0ll << svc << any
            << QStringLiteral("falló la conexión con svc.orvanta.test");

        QTest::newRow("certificate not trusted")
            << int(CURLE_PEER_FAILED_VERIFICATION) << 0ll << svc
            << "SSL certificate problem: self-signed certificate"
            << QStringLiteral("el certificado de svc.orvanta.test no es de confianza");
        QTest::newRow("certificate not trusted, host unknown")
            << int(CURLE_PEER_FAILED_VERIFICATION) << 0ll << QString() << any
            << QStringLiteral("el certificado del servidor no es de confianza");
        QTest::newRow("trusted certificates unreadable")
            << int(CURLE_SSL_CACERT_BADFILE) << 0ll << svc << any
            << QStringLiteral("no se pudieron leer los certificados de confianza del sistema");
        for (const CURLcode code :
             {CURLE_SSL_CONNECT_ERROR, CURLE_SSL_CIPHER, CURLE_SSL_CLIENTCERT}) {
            QTest::addRow("TLS failure %d", int(code))
                << int(code) << 0ll << svc << any
                << QStringLiteral("falló la conexión segura (TLS) con svc.orvanta.test");
        }

        QTest::newRow("too many redirects")
            << int(CURLE_TOO_MANY_REDIRECTS) << 0ll << svc << "Maximum (10) redirects followed"
            << QStringLiteral("demasiadas redirecciones desde svc.orvanta.test");
        QTest::newRow("send failed") << int(CURLE_SEND_ERROR) << 0ll << svc << any
                                     << QStringLiteral(
                                            "se cortó la conexión con svc.orvanta.test al enviar "
                                            "la petición");
        QTest::newRow("receive failed")
            << int(CURLE_RECV_ERROR) << 0ll << svc << "Recv failure: Connection reset by peer"
            << QStringLiteral(
                   "se cortó la conexión con svc.orvanta.test al "
                   "recibir la respuesta");
        QTest::newRow("closed without a reply")
            << int(CURLE_GOT_NOTHING) << 0ll << svc << "Empty reply from server"
            << QStringLiteral("svc.orvanta.test cerró la conexión sin responder");
        QTest::newRow("reply broken off")
            << int(CURLE_PARTIAL_FILE) << 0ll << svc << any
            << QStringLiteral("la respuesta de svc.orvanta.test llegó incompleta");
        QTest::newRow("reply not HTTP")
            << int(CURLE_WEIRD_SERVER_REPLY) << 0ll << svc << any
            << QStringLiteral("la respuesta de svc.orvanta.test no es HTTP");
        QTest::newRow("curl's own timeout")
            << int(CURLE_OPERATION_TIMEDOUT) << 0ll << svc << any
            << QStringLiteral("svc.orvanta.test no respondió a tiempo");

        // What users do not meet keeps curl's words.
        QTest::newRow("protocol refused")
            << int(CURLE_UNSUPPORTED_PROTOCOL) << 0ll << svc
            << "Protocol \"ftp\" not supported or disabled in libcurl"
            << QStringLiteral("Protocol \"ftp\" not supported or disabled in libcurl");
        QTest::newRow("malformed URL")
            << int(CURLE_URL_MALFORMAT) << 0ll << QString()
            << "URL using bad/illegal format or missing URL"
            << QStringLiteral("URL using bad/illegal format or missing URL");
        QTest::newRow("out of memory") << int(CURLE_OUT_OF_MEMORY) << 0ll << svc << "Out of memory"
                                       << QStringLiteral("Out of memory");
        QTest::newRow("a connection errno under another code")
            << int(CURLE_BAD_CONTENT_ENCODING) << qlonglong(ECONNREFUSED) << svc
            << "Unrecognized content encoding type"
            << QStringLiteral("Unrecognized content encoding type");
    }
    void curl_failures_read_in_spanish() {
        QFETCH(int, code);
        QFETCH(qlonglong, os_error);
        QFETCH(QString, host);
        QFETCH(QString, curl_text);
        QFETCH(QString, expected);
        CurlFailure failure;
        failure.code = code;
        failure.os_error = static_cast<long>(os_error);
        failure.host = host.toStdString();
        failure.curl_text = curl_text.toStdString();
        QCOMPARE(q(curl_failure_text(failure)), expected);
    }

    void own_limits_read_in_spanish_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const std::string svc = "svc.orvanta.test";
        QTest::newRow("connect, whole seconds")
            << q(connect_limit_text(svc, 15000ms))
            << QStringLiteral("svc.orvanta.test no aceptó la conexión en 15 segundos");
        QTest::newRow("idle, one second")
            << q(idle_limit_text(svc, 1000ms))
            << QStringLiteral("svc.orvanta.test no envió datos durante 1 segundo");
        QTest::newRow("idle, not whole seconds")
            << q(idle_limit_text(svc, 2500ms))
            << QStringLiteral("svc.orvanta.test no envió datos durante 2500 milisegundos");
        QTest::newRow("idle, below a second")
            << q(idle_limit_text("127.0.0.1:8080", 300ms))
            << QStringLiteral("127.0.0.1:8080 no envió datos durante 300 milisegundos");
        QTest::newRow("call limit")
            << q(call_limit_text(svc, 60000ms))
            << QStringLiteral("svc.orvanta.test no terminó de responder en 60 segundos");
        QTest::newRow("call limit, host unknown")
            << q(call_limit_text("", 1ms))
            << QStringLiteral("el servidor no terminó de responder en 1 milisegundo");
        QTest::newRow("too large, MiB")
            << q(reply_too_large_text(svc, 1024 * 1024))
            << QStringLiteral("la respuesta de svc.orvanta.test ocupa más de 1 MiB");
        QTest::newRow("too large, KiB")
            << q(reply_too_large_text(svc, 64 * 1024))
            << QStringLiteral("la respuesta de svc.orvanta.test ocupa más de 64 KiB");
        QTest::newRow("too large, bytes")
            << q(reply_too_large_text("", 1000))
            << QStringLiteral("la respuesta del servidor ocupa más de 1000 bytes");
    }
    void own_limits_read_in_spanish() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    // The host names where a failure happened, and nothing else of the URL: no user, no path,
    // no query.
    void url_host_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default port")
            << "https://svc.orvanta.test/api/update?token=s3cret&client_os=Windows"
            << "svc.orvanta.test";
        QTest::newRow("port named") << "http://127.0.0.1:8080/x?token=s3cret"
                                    << "127.0.0.1:8080";
        QTest::newRow("credentials dropped") << "https://ana:s3cret@svc.orvanta.test/p"
                                             << "svc.orvanta.test";
        QTest::newRow("IPv6") << "http://[::1]:9/"
                              << "[::1]:9";
        QTest::newRow("fragment dropped") << "http://h.test/a#s3cret"
                                          << "h.test";
        QTest::newRow("not a URL") << "no es una URL?token=s3cret" << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void url_host() {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(q(orvanta::url_host(url.toStdString())), expected);
    }
};

QTEST_GUILESS_MAIN(TestFailureText)
#include "test_failure_text.moc"
