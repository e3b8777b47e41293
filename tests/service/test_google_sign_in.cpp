// Google sign-in without the network: the client file, the PKCE values, the authorization URL,
// the checks on the captured redirect and the reading of the token endpoint's reply.
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <set>

#include "service/deep_json.h"
#include "service/google_sign_in.h"
#include "service/google_sign_in_parts.h"
#include "service/http_client.h"
#include "service/loopback_listener.h"

using orvanta::CallbackCapture;
using orvanta::GoogleLoginError;
using orvanta::GoogleLoginOptions;
using orvanta::GoogleSignIn;
using Parts = orvanta::GoogleSignInParts;
using orvanta::HttpResult;

namespace {

// The same text is expected whether the id or the secret is missing, and whether the client came
// from a file or from the constructor.
const char* const TEXT_UNAVAILABLE = "El login con Google no está disponible en esta versión.";

// The padding sign '=' is not in the set, so padded base64 is refused. An empty text passes, which
// is why the caller checks the lengths separately.
bool is_base64url(const std::string& text) {
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
    return alphabet.match(QString::fromStdString(text)).hasMatch();
}

// Binary mode keeps the bytes as given on every platform. The stream is closed on return, so the
// content is on disk before the code under test opens the file.
void write_file(const QString& path, const QByteArray& bytes) {
    std::ofstream file(path.toStdString(), std::ios::binary);
    file.write(bytes.constData(), bytes.size());
}

// The error text of `action`, or a null QString when it did not throw GoogleLoginError.
template <typename Action>
QString error_text_of(Action action) {
    // An exception of another type is not caught here and passes on to the caller.
    try {
        action();
    } catch (const GoogleLoginError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

}  // namespace

// The parts of the sign-in are called one by one through `Parts`, with made-up inputs in place of
// a browser and a server. `google_login` itself is only called where it must throw before it opens
// anything.
class TestGoogleSignIn : public QObject {
    Q_OBJECT

  private slots:
    void client_file_data();
    void client_file();
    void client_file_that_is_no_file_data();
    void client_file_that_is_no_file();
    void unavailable_sign_in_fails_at_once();
    void options_default_to_the_settings();
    void pkce_challenge_matches_the_published_example();
    void pkce_values_have_their_form_and_are_new_each_time();
    void authorization_url_keeps_order_and_encoding();
    void checks_on_the_redirect_data();
    void checks_on_the_redirect();
    void token_reply_data();
    void token_reply();
};

// The content is written only when `present` is true. The last two columns hold the id and secret
// that the reader must return, empty where it finds none.
void TestGoogleSignIn::client_file_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("client_id");
    QTest::addColumn<QString>("client_secret");

    // Only the "installed" member is read: the id under "web" must not replace it.
    QTest::newRow("usable") << true
                            << QByteArray(R"({"installed":{"client_id":"id.apps",)"
                                          R"("client_secret":"s3cret","auth_uri":"x"},)"
                                          R"("web":{"client_id":"other"}})")
                            << "id.apps"
                            << "s3cret";
    QTest::newRow("no file") << false << QByteArray() << ""
                             << "";
    // The two values are read independently. The id is returned although the secret is missing,
    // and the pair as a whole still counts as unavailable.
    QTest::newRow("installed lacks client_secret")
        << true << QByteArray(R"({"installed":{"client_id":"id.apps"}})") << "id.apps"
        << "";
    QTest::newRow("empty client_id")
        << true << QByteArray(R"({"installed":{"client_id":"","client_secret":"s"}})") << ""
        << "s";
    // The right member inside an array is not searched for, because the top level must be an
    // object.
    QTest::newRow("top level is an array")
        << true << QByteArray(R"([{"installed":{"client_id":"a","client_secret":"b"}}])") << ""
        << "";
    QTest::newRow("no installed member")
        << true << QByteArray(R"({"web":{"client_id":"a","client_secret":"b"}})") << ""
        << "";
    QTest::newRow("installed is not an object") << true << QByteArray(R"({"installed":"a"})") << ""
                                                << "";
    // The text breaks off after a complete client_id, yet that id must not be returned.
    QTest::newRow("not JSON") << true << QByteArray(R"({"installed":{"client_id":"a",)") << ""
                              << "";
    // One byte that is not UTF-8 spoils the whole file: the secret "b" is well formed and still
    // comes back empty.
    QTest::newRow("not UTF-8")
        << true << QByteArray("{\"installed\":{\"client_id\":\"a\xff\",\"client_secret\":\"b\"}}")
        << ""
        << "";
    // A number or a null is not converted to text, so 12 does not become "12".
    QTest::newRow("members that are not texts")
        << true << QByteArray(R"({"installed":{"client_id":12,"client_secret":null}})") << ""
        << "";
    // Refused while it is read, before any part of the program walks down it.
    QTest::newRow("usable, with a member nested 100,000 deep")
        << true
        << QByteArray(R"({"installed":{"client_id":"id.apps","client_secret":"s3cret"},"x":)") +
               orvanta::testing::nested_objects(orvanta::testing::HOSTILE_NESTING) + "}"
        << ""
        << "";
    QTest::newRow("non-ASCII texts")
        << true << QByteArray(R"({"installed":{"client_id":"ñ-id","client_secret":"clé"}})")
        << "ñ-id"
        << "clé";
}

// Reading the file and the client values that start-up derives from it.
void TestGoogleSignIn::client_file() {
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QString, client_id);
    QFETCH(QString, client_secret);

    QTemporaryDir resources;
    QVERIFY(resources.isValid());
    const QString file = resources.filePath(QStringLiteral("google_client.json"));
    if (present) {
        // Left out for the "no file" row, so the reader meets a path that does not exist.
        write_file(file, content);
    }

    // The reader takes the path of the file itself, while `load_client` below takes the directory
    // and finds google_client.json in it. Both must give the same values.
    const auto [id, secret] = Parts::_load_google_client(file.toStdString());
    QCOMPARE(QString::fromStdString(id), client_id);
    QCOMPARE(QString::fromStdString(secret), client_secret);

    const GoogleSignIn sign_in = GoogleSignIn::load_client(resources.path().toStdString());
    QCOMPARE(QString::fromStdString(sign_in.GOOGLE_CLIENT_ID), client_id);
    QCOMPARE(QString::fromStdString(sign_in.GOOGLE_CLIENT_SECRET), client_secret);
    // Worked out from the expected values instead of a column of its own: "id.apps" with an empty
    // secret gives false, and so does an empty id with "s".
    const bool available = !client_id.isEmpty() && !client_secret.isEmpty();
    QCOMPARE(sign_in.GOOGLE_LOGIN_AVAILABLE, available);
    QCOMPARE(sign_in.available(), available);
}

// A client file that is no regular file is not read at all: a FIFO would hold the start for
// ever, waiting for a writer.
void TestGoogleSignIn::client_file_that_is_no_file_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << "directory";
    QTest::newRow("FIFO") << "fifo";
}

void TestGoogleSignIn::client_file_that_is_no_file() {
    QFETCH(QString, kind);
    QTemporaryDir resources;
    QVERIFY(resources.isValid());
    const QString path = resources.filePath(QStringLiteral("google_client.json"));
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else {
#ifdef _WIN32
        // QSKIP leaves the function, so the check at the end is not reached for this row on
        // Windows.
        QSKIP("Windows has no named pipes in the file system");
#else
        // The FIFO has no writer, so opening it for reading in the ordinary way would block.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    }

    const auto [id, secret] = Parts::_load_google_client(path.toStdString());
    QVERIFY(id.empty() && secret.empty());
}

// Covers the three ways to lack a client: a file without a secret, an empty secret and an empty
// id. Each attempt must throw the same text.
void TestGoogleSignIn::unavailable_sign_in_fails_at_once() {
    QTemporaryDir resources;
    write_file(resources.filePath(QStringLiteral("google_client.json")),
               R"({"installed":{"client_id":"id.apps"}})");
    const GoogleSignIn sign_in = GoogleSignIn::load_client(resources.path().toStdString());
    QVERIFY(!sign_in.GOOGLE_LOGIN_AVAILABLE);

    int browser_opened = 0;
    // Reports success as a real opener would and counts its calls, so one that comes too early
    // shows in the counter.
    const orvanta::BrowserOpener opener = [&](const std::string&) {
        ++browser_opened;
        return true;
    };
    // Without a client no browser must open: the program's own entry point must fail first.
    QCOMPARE(error_text_of([&] { sign_in.google_login(opener); }), TEXT_UNAVAILABLE);

    // Built without a file, which shows that availability follows from the values and not from how
    // they were loaded.
    const GoogleSignIn without_secret("id.apps", "");
    QVERIFY(!without_secret.available());
    QCOMPARE(error_text_of([&] { without_secret.google_login(opener); }), TEXT_UNAVAILABLE);
    const GoogleSignIn without_id("", "s3cret");
    QVERIFY(!without_id.available());
    QCOMPARE(error_text_of([&] { without_id.google_login(opener); }), TEXT_UNAVAILABLE);
    // One counter serves all three attempts, so a single opened browser in any of them fails the
    // test.
    QCOMPARE(browser_opened, 0);
}

// `load_client` must leave the options at their defaults, as the file sets nothing but the client
// values.
void TestGoogleSignIn::options_default_to_the_settings() {
    QTemporaryDir resources;
    write_file(resources.filePath(QStringLiteral("google_client.json")),
               R"({"installed":{"client_id":"id.apps","client_secret":"s3cret"}})");
    const GoogleSignIn sign_in = GoogleSignIn::load_client(resources.path().toStdString());
    QCOMPARE(sign_in.GOOGLE_CLIENT_ID, std::string("id.apps"));
    QCOMPARE(sign_in.GOOGLE_CLIENT_SECRET, std::string("s3cret"));

    const GoogleLoginOptions& options = sign_in.options;
    QCOMPARE(options.auth_endpoint, orvanta::GOOGLE_AUTH_ENDPOINT);
    QCOMPARE(options.token_endpoint, orvanta::GOOGLE_TOKEN_ENDPOINT);
    // The limits are written out as numbers, 3 minutes, 15 seconds and 1 minute, so a changed
    // default fails here.
    QCOMPARE(options.wait_limit, std::chrono::milliseconds(180000));
    QCOMPARE(options.token_timeout, std::chrono::milliseconds(15000));
    QCOMPARE(options.token_call_limit, std::chrono::milliseconds(60000));
}

// The pair is the S256 example of the PKCE standard. The verifier's own characters are hashed, not
// the bytes they would decode to, and the 32-byte digest becomes 43 base64url characters without
// padding.
void TestGoogleSignIn::pkce_challenge_matches_the_published_example() {
    QCOMPARE(Parts::_pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
             std::string("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

void TestGoogleSignIn::pkce_values_have_their_form_and_are_new_each_time() {
    std::set<std::string> seen;
    constexpr int ATTEMPTS = 20;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const auto [verifier, challenge] = Parts::_google_pkce_pair();
        const std::string state = Parts::_new_state();
        // In unpadded base64url, 64 bytes take 86 characters, 32 bytes take 43 and 16 bytes take
        // 22. The verifier also has to stay within the 43 to 128 characters that PKCE allows.
        QCOMPARE(verifier.size(), std::size_t(86));
        QCOMPARE(challenge.size(), std::size_t(43));
        QCOMPARE(state.size(), std::size_t(22));
        QVERIFY2(is_base64url(verifier) && is_base64url(challenge) && is_base64url(state),
                 "only letters, digits, '-' and '_'");
        // The challenge is the S256 digest of this very verifier.
        const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(verifier),
                                                           QCryptographicHash::Sha256);
        // The challenge is decoded and compared as raw bytes. Qt accepts the missing padding.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(challenge),
                                        QByteArray::Base64UrlEncoding),
                 digest);
        seen.insert(verifier);
        seen.insert(state);
    }
    // A set drops duplicates, so 20 attempts with two values each must leave 40 entries. One
    // repeated verifier or state would make it smaller.
    QCOMPARE(seen.size(), std::size_t(2 * ATTEMPTS));
}

void TestGoogleSignIn::authorization_url_keeps_order_and_encoding() {
    // The address has no slash at the end, and it goes into the authorization URL in the same
    // form.
    QCOMPARE(Parts::_redirect_uri(54321), std::string("http://127.0.0.1:54321"));
    // The client id is made up to exercise the encoding: the space becomes '+', '~' stays, "ñ"
    // becomes its two UTF-8 bytes %C3%B1 and '/' becomes %2F. The whole URL is compared, so the
    // order of the parameters counts too.
    const std::string url = Parts::_authorization_url(
        "https://accounts.example/o/oauth2/v2/auth", "id 7.apps~ñ/x", "http://127.0.0.1:54321",
        "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "ab-_cd");
    QCOMPARE(url,
             std::string("https://accounts.example/o/oauth2/v2/auth?client_id=id+7.apps~%C3%B1%2Fx"
                         "&redirect_uri=http%3A%2F%2F127.0.0.1%3A54321&response_type=code"
                         "&scope=openid+email+profile"
                         "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
                         "&code_challenge_method=S256&state=ab-_cd&prompt=select_account"));
}

// The rows fix the order of the checks: nothing received, then an error, then the state, then a
// missing code. The first that applies decides the text.
void TestGoogleSignIn::checks_on_the_redirect_data() {
    QTest::addColumn<bool>("received");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("expected");  // empty: the checks pass

    // Must stay equal to the literal that the test function passes as the state sent.
    const QString sent = QStringLiteral("SENT-state_0123456789a");
    const QString timeout = QStringLiteral(
        "Se agotó el tiempo de espera; no se completó el inicio de sesión en el navegador.");
    const QString cancelled = QStringLiteral("Has cancelado el inicio de sesión con Google.");
    const QString mismatch =
        QStringLiteral("La respuesta de Google no coincide con la petición. Vuelve a intentarlo.");
    const QString no_code = QStringLiteral("Google no devolvió un código de autorización.");

    QTest::newRow("nothing received") << false << ""
                                      << ""
                                      << "" << timeout;
    // State and code are both missing here, and the state is reported because it is checked first.
    QTest::newRow("received, all empty") << true << ""
                                         << ""
                                         << "" << mismatch;
    // A cancelled sign-in is reported as such even when the state does not match, because the
    // error is looked at before the state.
    QTest::newRow("cancelled, wrong state") << true << ""
                                            << "other"
                                            << "access_denied" << cancelled;
    QTest::newRow("cancelled, right state") << true << "" << sent << "access_denied" << cancelled;
    QTest::newRow("other error, wrong state") << true << ""
                                              << "other"
                                              << "server_error"
                                              << "Google devolvió un error: server_error.";
    // The comparison with "access_denied" is exact: "Access_Denied" counts as any other error and
    // is quoted as received, although the code and the state are in order.
    QTest::newRow("error wins over a code") << true << "c0de" << sent << "Access_Denied"
                                            << "Google devolvió un error: Access_Denied.";
    QTest::newRow("code, wrong state") << true << "c0de"
                                       << "other"
                                       << "" << mismatch;
    QTest::newRow("code, no state") << true << "c0de"
                                    << ""
                                    << "" << mismatch;
    // The state must match letter for letter, so the lower-case copy is refused.
    QTest::newRow("code, state differs in case")
        << true << "c0de" << sent.toLower() << "" << mismatch;
    // The missing code is only reported once the state has matched.
    QTest::newRow("empty code, right state") << true << "" << sent << "" << no_code;
    QTest::newRow("code, right state") << true << "c0de" << sent << ""
                                       << "";
}

void TestGoogleSignIn::checks_on_the_redirect() {
    QFETCH(bool, received);
    QFETCH(QString, code);
    QFETCH(QString, state);
    QFETCH(QString, error);
    QFETCH(QString, expected);

    // Left empty when nothing was received, which is how a wait that ran out looks to the check.
    std::optional<CallbackCapture> captured;
    if (received) {
        captured = CallbackCapture{code.toStdString(), state.toStdString(), error.toStdString()};
    }
    const QString failure =
        error_text_of([&] { Parts::_check_callback(captured, "SENT-state_0123456789a"); });
    // A null text means that the checks threw nothing, which the last row expects as an empty
    // text.
    QCOMPARE(failure.isNull() ? QString() : failure, expected);
}

// Each row gives either a token or a failure text. Where the text ends in '*' only its start is
// fixed, because the rest comes from the JSON reader.
void TestGoogleSignIn::token_reply_data() {
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("transport_error");
    QTest::addColumn<QString>("token");     // expected result; empty when it must fail
    QTest::addColumn<QString>("expected");  // the failure text, or its start when ending in '*'

    // Used when the reply is valid JSON but holds neither a usable token nor a usable error text.
    const QString unexpected =
        QStringLiteral("Google no devolvió un id_token (respuesta inesperada).");
    QTest::newRow("token among other members")
        << true << QByteArray(R"({"access_token":"a","id_token":"eyJ.x.y","expires_in":3599})")
        << ""
        << "eyJ.x.y"
        << "";
    // With no completed reply there is no body to read, so the transport's own message follows the
    // prefix.
    QTest::newRow("transport failure")
        << false << QByteArray() << "Failed to connect to 127.0.0.1 port 9: Connection refused"
        << ""
        << "No se pudo contactar con Google: Failed to connect to 127.0.0.1 port 9: Connection "
           "refused";
    QTest::newRow("empty body") << true << QByteArray() << ""
                                << ""
                                << "No se pudo contactar con Google: *";
    // The page must not show up in the message: the test function refuses any failure text with a
    // '<' in it.
    QTest::newRow("HTML page") << true << QByteArray("<!doctype html><p>Bad Request</p>") << ""
                               << ""
                               << "No se pudo contactar con Google: *";
    // The reader's message must not quote the cut-off token back.
    QTest::newRow("cut off inside the token")
        << true << QByteArray(R"({"id_token":"eyJSECRETPART)") << ""
        << ""
        << "No se pudo contactar con Google: *";
    // The description is preferred to the short error code when both are there.
    QTest::newRow("description and error")
        << true << QByteArray(R"({"error":"invalid_grant","error_description":"Bad code"})") << ""
        << ""
        << "Google no devolvió un id_token (Bad code).";
    QTest::newRow("empty description falls back to error")
        << true << QByteArray(R"({"error":"invalid_grant","error_description":""})") << ""
        << ""
        << "Google no devolvió un id_token (invalid_grant).";
    // An empty id_token counts as missing, so the reply is treated as a failure and its error is
    // quoted.
    QTest::newRow("empty id_token") << true << QByteArray(R"({"id_token":"","error":"x"})") << ""
                                    << ""
                                    << "Google no devolvió un id_token (x).";
    QTest::newRow("id_token not a text") << true << QByteArray(R"({"id_token":42})") << ""
                                         << "" << unexpected;
    // An error that is an object gives no text to quote, so the general message is used.
    QTest::newRow("error not a text") << true << QByteArray(R"({"error":{"code":400}})") << ""
                                      << "" << unexpected;
    QTest::newRow("empty object") << true << QByteArray("{}") << ""
                                  << "" << unexpected;
    // The token at the top level is complete, yet the reply is refused as a whole because another
    // member nests deeper than 128 levels.
    QTest::newRow("token, with a member nested 100,000 deep")
        << true
        << QByteArray(R"({"id_token":"eyJ.x.y","x":)") +
               orvanta::testing::nested_arrays(orvanta::testing::HOSTILE_NESTING) + "}"
        << ""
        << ""
        << "No se pudo contactar con Google: el JSON anida listas y objetos a más de 128 niveles";
    // Valid JSON that is not an object gets the general message and not the one for unreadable
    // replies. The token inside the array is not looked for.
    QTest::newRow("array") << true << QByteArray(R"([{"id_token":"eyJ"}])") << ""
                           << "" << unexpected;
    QTest::newRow("string") << true << QByteArray(R"("eyJ")") << ""
                            << "" << unexpected;
}

void TestGoogleSignIn::token_reply() {
    QFETCH(bool, completed);
    QFETCH(QByteArray, body);
    QFETCH(QString, transport_error);
    QFETCH(QString, token);
    QFETCH(QString, expected);

    HttpResult reply;
    reply.completed = completed;
    // Every completed reply has status 400, even the one whose token is accepted, so the body
    // alone decides the result.
    reply.status = completed ? 400 : 0;
    reply.body = body.toStdString();
    reply.error = transport_error.toStdString();

    std::string result;
    const QString failure = error_text_of([&] { result = Parts::_id_token_from_reply(reply); });
    // Checked for every row before anything else: no message may repeat part of a token or any
    // markup from the reply.
    QVERIFY2(!failure.contains(QLatin1String("SECRET")) && !failure.contains(QLatin1Char('<')),
             qPrintable(failure));
    if (!token.isEmpty()) {
        QVERIFY2(failure.isNull(), qPrintable(failure));
        QCOMPARE(QString::fromStdString(result), token);
    } else if (expected.endsWith(QLatin1Char('*'))) {
        // The '*' is a mark of this table and is cut off before the comparison.
        QVERIFY2(failure.startsWith(expected.chopped(1)), qPrintable(failure));
        // `expected` still has its '*'. With the prefix of 33 characters it counts 34, so the
        // failure needs at least 35: some detail must follow the prefix.
        QVERIFY(failure.size() > expected.size());
    } else {
        // If nothing was thrown the failure is null and does not equal the expected text, so a
        // wrongly accepted reply fails here.
        QCOMPARE(failure, expected);
    }
}

// No window system is needed. This program has its own main, so it is built and run apart from the
// listener's tests.
QTEST_GUILESS_MAIN(TestGoogleSignIn)
#include "test_google_sign_in.moc"
