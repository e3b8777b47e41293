// The development service, started as its own process on a system-chosen port and driven over
// HTTP the way the program drives it.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>
#include <memory>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Milliseconds for QProcess. The socket and HTTP timeouts take seconds and divide it by 1000,
// which gives 15, so keep it a multiple of 1000.
constexpr int WAIT_MS = 15000;

// One running service; stopped (SIGTERM, then SIGKILL) when it goes out of scope.
class RunningService {
  public:
    // Blocks until the service prints its first line, then takes the port from it. When the
    // process does not start, ends early, stays silent or prints something else, the port stays 0,
    // and that is how tests recognise a failed start.
    explicit RunningService(const QStringList& args) {
        _process.setProgram(QStringLiteral(DEVSERVICE_PATH));
        _process.setArguments(args);
        // A quiet service writes to stderr only when something is wrong: let it show.
        if (args.contains(QStringLiteral("--quiet"))) {
            _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        }
        _process.start();
        if (!_process.waitForStarted(WAIT_MS)) return;
        // Output may arrive in pieces, so it waits until a whole line is there. The inner wait
        // also fails when the process ends, which stops the loop for a service that exits without
        // a word.
        while (!_process.canReadLine()) {
            if (!_process.waitForReadyRead(WAIT_MS)) return;
        }
        _first_line = QString::fromUtf8(_process.readLine());
        QRegularExpressionMatch match =
            QRegularExpression(
                QStringLiteral("^ORVANTA_BASE_URL=http://127\\.0\\.0\\.1:(\\d+)\\n$"))
                .match(_first_line);
        if (match.hasMatch()) _port = match.captured(1).toInt();
    }

    ~RunningService() {
        // Nothing is left to do after stop() or after a start that failed.
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        if (!_process.waitForFinished(WAIT_MS)) {
            _process.kill();
            _process.waitForFinished(WAIT_MS);
        }
    }

    int port() const { return _port; }
    QString first_line() const { return _first_line; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(_port); }

    // Each call gives a new client with its own connection. The timeouts turn a service that does
    // not answer into an empty result instead of a test that hangs.
    std::unique_ptr<httplib::Client> client() const {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", _port);
        client->set_connection_timeout(WAIT_MS / 1000);
        client->set_read_timeout(WAIT_MS / 1000);
        return client;
    }

    // SIGTERM; true when the process then ended by itself with status 0.
    bool stop() {
        _process.terminate();
        // The order matters: the exit status means something only once the process has ended, and
        // the exit code only when it was not ended by a signal.
        return _process.waitForFinished(WAIT_MS) && _process.exitStatus() == QProcess::NormalExit &&
               _process.exitCode() == 0;
    }

    // The constructor has already consumed the first line, so it is put back in front of what
    // followed.
    QByteArray all_stdout() { return _first_line.toUtf8() + _process.readAllStandardOutput(); }
    // Empty for a service started with --quiet, whose stderr is forwarded to the test's own
    // instead of being captured.
    QByteArray all_stderr() { return _process.readAllStandardError(); }

  private:
    QProcess _process;
    QString _first_line;
    // 0 means that no valid address line was read.
    int _port = 0;
};

json body_json(const httplib::Result& result) {
    if (!result) return json();
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing; a
    // missing reply gives null.
    return json::parse(result->body, nullptr, false);
}

// The orvanta_session value of a reply's Set-Cookie, empty when there is none.
std::string session_cookie(const httplib::Result& result) {
    if (!result) return {};
    const std::string header = result->get_header_value("Set-Cookie");
    const std::string prefix = "orvanta_session=";
    // The cookie must come first in the header; anything else counts as no session.
    if (header.rfind(prefix, 0) != 0) return {};
    // For "orvanta_session=abc; HttpOnly" the prefix is 16 long and the semicolon is at 19, so 3
    // characters are taken. Without a semicolon the length becomes huge and substr stops at the
    // end of the header.
    return header.substr(prefix.size(), header.find(';') - prefix.size());
}

// Returns the session id, or an empty string when the login is refused or gets no reply. Test
// methods call it as ::login because the class has a slot of the same name that would hide it.
std::string login(httplib::Client& client, const std::string& user, const std::string& password) {
    json body = {{"username", user}, {"password", password}};
    return session_cookie(client.Post("/api/login", body.dump(), "application/json"));
}

// Takes the whole Cookie header value, name included, so callers prepend "orvanta_session="
// themselves.
json list_subdomains(httplib::Client& client, const std::string& cookie_header) {
    return body_json(client.Get("/api/subdomains", {{"Cookie", cookie_header}}));
}

// Returns the plain-text answer. The operating system sent here is the one
// outputCarriesNoSecrets() looks for in the service's log, so the two must change together.
std::string update(httplib::Client& client, const std::string& token) {
    httplib::Params query = {{"token", token}, {"client_hostname", "pc"}, {"client_os", "Windows"}};
    auto result = client.Get("/api/update", query, httplib::Headers{});
    // A failed request gives a text that matches no expected answer, so the comparison fails and
    // shows the cause.
    return result ? result->body : "(no reply)";
}

// The argument counts bytes, not characters: 64 bytes become 86 characters without padding, inside
// the 43 to 128 that PKCE allows for a verifier, and 16 bytes become 22.
std::string random_base64url(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    for (char& c : data) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// The PKCE S256 challenge: the hash is taken over the verifier's text, not over the bytes it
// encodes, and written as 43 characters of unpadded base64url.
std::string s256(const std::string& verifier) {
    return QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// These two go out in the authorization and exchange requests and must equal what the service
// expects when it is started without options for them.
const std::string CLIENT_ID = "orvanta-dev-client.apps.googleusercontent.com";
const std::string CLIENT_SECRET = "orvanta-dev-secret";
// No test connects here: the links that lead to it are read from the consent page, not followed.
// The exchange must repeat the address exactly as the authorization gave it.
const std::string REDIRECT_URI = "http://127.0.0.1:45678";

// Asks for the consent page, the step a browser would make. The service ties the code it issues to
// this redirect address and challenge, which the later exchange has to match.
httplib::Result authorize(httplib::Client& client, const std::string& redirect_uri,
                          const std::string& challenge, const std::string& state) {
    httplib::Params query = {{"client_id", CLIENT_ID},
                             {"redirect_uri", redirect_uri},
                             {"response_type", "code"},
                             {"scope", "openid email profile"},
                             {"code_challenge", challenge},
                             {"code_challenge_method", "S256"},
                             {"state", state},
                             {"prompt", "select_account"}};
    return client.Get("/google/o/oauth2/v2/auth", query, httplib::Headers{});
}

// The URL behind the consent page's link with the given id, empty when there is none.
QUrl link_target(const std::string& page, const char* id) {
    // Expects id right before href and both in single quotes, as the consent page writes them.
    QRegularExpression link(QStringLiteral("id='%1' href='([^']*)'").arg(QLatin1String(id)));
    QRegularExpressionMatch match = link.match(QString::fromStdString(page));
    if (!match.hasMatch()) return {};
    // The page escapes the ampersands between query parameters. Left as they are, a second
    // parameter such as state would be read under the name "amp;state".
    return QUrl(match.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
}

std::string query_value(const QUrl& url, const char* name) {
    // Decoded fully, because the value is sent on or compared as plain text and a percent-encoded
    // character would make it differ. A missing parameter and an empty one both give an empty
    // string.
    return QUrlQuery(url).queryItemValue(QLatin1String(name), QUrl::FullyDecoded).toStdString();
}

// A code issued for challenge(verifier), as the browser would carry it back.
std::string fresh_code(httplib::Client& client, const std::string& verifier) {
    // Only the challenge is sent here; the caller keeps the verifier and presents it in the
    // exchange.
    auto page = authorize(client, REDIRECT_URI, s256(verifier), "s");
    return page ? query_value(link_target(page->body, "continue"), "code") : std::string();
}

// The complete form of a valid exchange. googleExchangeRejects() swaps one field at a time, so
// everything else in it has to be right for a refusal to be due to that field.
httplib::Params token_form(const std::string& code, const std::string& verifier) {
    return {{"client_id", CLIENT_ID},
            {"client_secret", CLIENT_SECRET},
            {"code", code},
            {"code_verifier", verifier},
            {"grant_type", "authorization_code"},
            {"redirect_uri", REDIRECT_URI}};
}

// A plain socket that sends one request and leaves it waiting.
class RawRequest {
  public:
    // Does not throw or report by itself: a failure in connecting or sending shows only in sent().
    RawRequest(int port, const std::string& request) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Limits each read to 15 seconds, so a reply that does not come ends in an empty string
        // and not in a blocked test.
        timeval timeout{WAIT_MS / 1000, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // True only when the connection was made and the whole request was handed over in one
        // send. MSG_NOSIGNAL keeps a connection closed by the service from killing the test with
        // SIGPIPE.
        _sent = ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(_fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(request.size());
    }
    ~RawRequest() { ::close(_fd); }
    // The object owns the descriptor; a copy would close it a second time, perhaps after the
    // number had been given to another socket.
    RawRequest(const RawRequest&) = delete;
    RawRequest& operator=(const RawRequest&) = delete;

    bool sent() const { return _sent; }
    // Makes a single read of at most 512 bytes, enough for a status line but not for a whole
    // reply. A closed connection, an error and a timeout all return an empty string.
    std::string read_some() {
        char buffer[512];
        ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, n) : std::string();
    }

  private:
    int _fd = -1;
    bool _sent = false;
};

}  // namespace

// Every test starts a service of its own, and one with data rows starts it once per row, so
// sessions, codes and update records do not pass from one case to the next.
class DevServiceSmokeTest : public QObject {
    Q_OBJECT

  private slots:
    void login_data();
    void login();
    void loginCredentialsAreOptions();
    void subdomainsNeedSession_data();
    void subdomainsNeedSession();
    void seedFixesTokens();
    void updateAnswersPerToken();
    void updateAcceptsExtraTokens();
    void versionReply_data();
    void versionReply();
    void googleSignIn();
    void googleExchangeRejects_data();
    void googleExchangeRejects();
    void googleAuthorizationNeedsLoopbackRedirect_data();
    void googleAuthorizationNeedsLoopbackRedirect();
    void hungUpdatesLeaveServiceResponsive();
    void outputCarriesNoSecrets();
};

// Two kinds of refusal are kept apart: 401 for a well-formed request with the wrong account, 400
// for a body that is not an object with two text fields. "Demo" shows that the user name is
// case-sensitive, and the number 1234 that a password is not converted to text.
void DevServiceSmokeTest::login_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");

    const QString wrong = QStringLiteral("Usuario o contraseña incorrectos.");
    const QString invalid = QStringLiteral("Petición no válida.");
    QTest::newRow("demo account") << QByteArray(R"({"username":"demo","password":"demo1234"})")
                                  << 200 << true << QString();
    QTest::newRow("wrong password")
        << QByteArray(R"({"username":"demo","password":"demo123"})") << 401 << false << wrong;
    QTest::newRow("wrong user") << QByteArray(R"({"username":"Demo","password":"demo1234"})") << 401
                                << false << wrong;
    QTest::newRow("not JSON") << QByteArray("username=demo&password=demo1234") << 400 << false
                              << invalid;
    QTest::newRow("array") << QByteArray(R"(["demo","demo1234"])") << 400 << false << invalid;
    QTest::newRow("missing password")
        << QByteArray(R"({"username":"demo"})") << 400 << false << invalid;
    QTest::newRow("password not text")
        << QByteArray(R"({"username":"demo","password":1234})") << 400 << false << invalid;
}

void DevServiceSmokeTest::login() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    RunningService service({"--quiet"});
    QVERIFY(service.port() > 0);
    auto client = service.client();
    auto result = client->Post("/api/login", body.toStdString(), "application/json");
    QVERIFY(result);
    QCOMPARE(result->status, status);
    json reply = body_json(result);
    // The default is the opposite of what is expected, so a reply without "ok" fails instead of
    // passing by accident.
    QCOMPARE(reply.value("ok", !ok), ok);
    if (ok) {
        const std::string cookie = result->get_header_value("Set-Cookie");
        // Fixes the attributes and their order and asks for an id of at least 20 URL-safe
        // characters. session_cookie() relies on this form, with the name first and a semicolon
        // after the value.
        QVERIFY2(QRegularExpression(QStringLiteral("^orvanta_session=[A-Za-z0-9_-]{20,}; "
                                                   "HttpOnly; Path=/$"))
                     .match(QString::fromStdString(cookie))
                     .hasMatch(),
                 cookie.c_str());
    } else {
        QCOMPARE(QString::fromStdString(reply.value("error", "")), error);
        // A refused login must not hand out a session.
        QVERIFY(!result->has_header("Set-Cookie"));
    }
}

void DevServiceSmokeTest::loginCredentialsAreOptions() {
    RunningService service({"--quiet", "--user", "ana", "--password", "clave secreta"});
    auto client = service.client();
    QVERIFY(!::login(*client, "ana", "clave secreta").empty());
    // The options replace the built-in account; they do not add a second one.
    QVERIFY(::login(*client, "demo", "demo1234").empty());
}

// The refused rows come close to a valid cookie: a live id with one character added, an empty id,
// and a live id under a name that merely starts like the right one. A lookup by prefix or by
// substring would let some of them through.
void DevServiceSmokeTest::subdomainsNeedSession_data() {
    QTest::addColumn<QString>("cookies");  // %1 stands for a live session id
    QTest::addColumn<bool>("ok");
    QTest::newRow("live session") << QStringLiteral("orvanta_session=%1") << true;
    QTest::newRow("among other cookies")
        << QStringLiteral("theme=dark; orvanta_session=%1; x=y") << true;
    QTest::newRow("no cookie") << QString() << false;
    QTest::newRow("unknown session") << QStringLiteral("orvanta_session=%1x") << false;
    QTest::newRow("empty session") << QStringLiteral("orvanta_session=") << false;
    QTest::newRow("other cookie's value") << QStringLiteral("orvanta_session_old=%1") << false;
}

void DevServiceSmokeTest::subdomainsNeedSession() {
    QFETCH(QString, cookies);
    QFETCH(bool, ok);

    RunningService service({"--quiet"});
    auto client = service.client();
    const std::string session = ::login(*client, "demo", "demo1234");
    QVERIFY(!session.empty());
    // arg() is used only where there is a placeholder, since Qt prints a warning when it finds
    // none. The "no cookie" row therefore sends an empty Cookie header.
    std::string header = cookies.contains(QLatin1String("%1"))
                             ? cookies.arg(QString::fromStdString(session)).toStdString()
                             : cookies.toStdString();

    auto result = client->Get("/api/subdomains", {{"Cookie", header}});
    QVERIFY(result);
    json reply = body_json(result);
    QCOMPARE(reply.value("ok", !ok), ok);
    if (!ok) {
        QCOMPARE(result->status, 401);
        QCOMPARE(QString::fromStdString(reply.value("error", "")),
                 QStringLiteral("Sesión caducada. Vuelve a entrar."));
        // The refusal must not carry the list next to the error, since the list holds the tokens.
        QVERIFY(!reply.contains("subdomains"));
        return;
    }
    const json& list = reply.at("subdomains");
    QCOMPARE(list.size(), std::size_t(3));
    // A set drops duplicates, so a size of 3 below proves that the three tokens differ.
    QSet<QString> tokens;
    for (const json& entry : list) {
        const std::string name = entry.at("name");
        QVERIFY(!name.empty());
        QCOMPARE(entry.at("fqdn").get<std::string>(), name + ".orvanta.test");
        tokens.insert(QString::fromStdString(entry.at("token").get<std::string>()));
    }
    QCOMPARE(tokens.size(), 3);
    QVERIFY(!tokens.contains(QString()));
}

void DevServiceSmokeTest::seedFixesTokens() {
    // Runs a service from start to end for each call and returns its tokens in list order. The
    // process is gone when the lambda returns, so equal results can come only from the arguments
    // and not from shared memory.
    auto tokens_of = [](const QStringList& args) {
        RunningService service(QStringList{"--quiet"} + args);
        auto client = service.client();
        json list =
            list_subdomains(*client, "orvanta_session=" + ::login(*client, "demo", "demo1234"))
                .value("subdomains", json::array());
        QStringList tokens;
        for (const json& entry : list) tokens << QString::fromStdString(entry.value("token", ""));
        return tokens;
    };
    const QStringList first = tokens_of({"--seed", "42", "--subdomains", "5"});
    QCOMPARE(first.size(), 5);
    // Compares the lists in order: the seed fixes which token each subdomain gets, not just the
    // set of them.
    QCOMPARE(tokens_of({"--seed", "42", "--subdomains", "5"}), first);
    QCOMPARE(QSet<QString>(first.begin(), first.end()).size(), 5);
    const QStringList other = tokens_of({"--seed", "43", "--subdomains", "5"});
    // Checked before first() is used, which needs a list that is not empty.
    QCOMPARE(other.size(), 5);
    QVERIFY(other.first() != first.first());
    // Without a seed the tokens must not match those of seed 42.
    QVERIFY(tokens_of({"--subdomains", "5"}).first() != first.first());
}

void DevServiceSmokeTest::updateAnswersPerToken() {
    RunningService service({"--quiet"});
    auto client = service.client();
    json list = list_subdomains(*client, "orvanta_session=" + ::login(*client, "demo", "demo1234"))
                    .at("subdomains");
    const std::string first = list.at(0).at("token");
    const std::string second = list.at(1).at("token");

    const std::string good = update(*client, first);
    QVERIFY2(QRegularExpression(QStringLiteral("^good 203\\.0\\.113\\.\\d{1,3}$"))
                 .match(QString::fromStdString(good))
                 .hasMatch(),
             good.c_str());
    const std::string address = good.substr(5);
    QCOMPARE(update(*client, first), "nochg " + address);
    QCOMPARE(update(*client, first), "nochg " + address);
    QCOMPARE(update(*client, second).substr(0, 5), std::string("good "));  // its own record
    QCOMPARE(update(*client, "not-a-token"), std::string("badauth"));
    QCOMPARE(update(*client, ""), std::string("badauth"));
    // The request without any token parameter, as opposed to the empty one just before; both get
    // the same answer.
    auto bare = client->Get("/api/update");
    QVERIFY(bare);
    QCOMPARE(bare->body, std::string("badauth"));
}

void DevServiceSmokeTest::updateAcceptsExtraTokens() {
    QTemporaryFile tokens_file;
    QVERIFY(tokens_file.open());
    // Mixes a Windows line ending, a blank line and surrounding spaces. The checks below send the
    // bare words, so the service has to strip all of that when it reads the file.
    tokens_file.write("made-up-one\r\n\n  made-up-two  \n");
    // The service is another process and sees only what has left this one's buffer.
    tokens_file.flush();

    {
        RunningService service({"--quiet", "--tokens-file", tokens_file.fileName()});
        auto client = service.client();
        QCOMPARE(update(*client, "made-up-one").substr(0, 5), std::string("good "));
        QCOMPARE(update(*client, "made-up-two").substr(0, 5), std::string("good "));
        // A token from the file keeps an update record just like a listed one: the first call says
        // good, the next nochg.
        QCOMPARE(update(*client, "made-up-two").substr(0, 6), std::string("nochg "));
        QCOMPARE(update(*client, "made-up-three"), std::string("badauth"));
    }
    {
        RunningService service({"--quiet", "--accept-any-token"});
        auto client = service.client();
        QCOMPARE(update(*client, "anything").substr(0, 5), std::string("good "));
        QCOMPARE(update(*client, "anything").substr(0, 6), std::string("nochg "));
        // Accepting any token still does not include an empty one.
        QCOMPARE(update(*client, ""), std::string("badauth"));
    }
    RunningService missing_file({"--quiet", "--tokens-file", tokens_file.fileName() + ".absent"});
    // With its tokens file absent the service must not announce an address, so the port keeps its
    // initial 0.
    QCOMPARE(missing_file.port(), 0);
}

void DevServiceSmokeTest::versionReply_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("version");
    QTest::newRow("default") << QStringList{} << QStringLiteral("1.3.0");
    // The trailing space is part of the case: the published version has to come back exactly as
    // given, not trimmed.
    QTest::newRow("chosen") << QStringList{"--published-version", "1.2.0 "}
                            << QStringLiteral("1.2.0 ");
}

void DevServiceSmokeTest::versionReply() {
    QFETCH(QStringList, args);
    QFETCH(QString, version);
    RunningService service(QStringList{"--quiet"} + args);
    auto client = service.client();
    json reply = body_json(client->Get("/api/desktop-app/version"));
    QCOMPARE(reply.value("ok", false), true);
    QCOMPARE(QString::fromStdString(reply.value("version", "")), version);
    const std::string download_url = reply.value("download_url", "");
    // The link must carry the port the system chose for this run, so it cannot be a fixed text in
    // the service.
    QCOMPARE(download_url, service.base_url() + "/download");
    auto page = client->Get("/download");
    QVERIFY(page);
    QCOMPARE(page->status, 200);
}

// Follows a whole sign-in: consent page, code, ID token, session, and then the list read with that
// session. Each step uses what the one before returned, and the refusals of a used code and of an
// altered token are checked along the way.
void DevServiceSmokeTest::googleSignIn() {
    RunningService service({"--quiet"});
    auto client = service.client();
    const std::string verifier = random_base64url(64);
    const std::string state = random_base64url(16);

    auto page = authorize(*client, REDIRECT_URI, s256(verifier), state);
    QVERIFY(page);
    QCOMPARE(page->status, 200);
    QVERIFY(page->body.find("Continuar como demo@orvanta.test") != std::string::npos);
    const QUrl cancel = link_target(page->body, "cancel");
    // With the query removed, the link must equal the redirect address exactly, without even an
    // added slash.
    QCOMPARE(cancel.adjusted(QUrl::RemoveQuery).toString().toStdString(), REDIRECT_URI);
    QCOMPARE(query_value(cancel, "error"), std::string("access_denied"));
    // The state returns on the cancel link too, so a client can match a refusal to its own
    // attempt.
    QCOMPARE(query_value(cancel, "state"), state);
    const QUrl proceed = link_target(page->body, "continue");
    QCOMPARE(proceed.adjusted(QUrl::RemoveQuery).toString().toStdString(), REDIRECT_URI);
    QCOMPARE(query_value(proceed, "state"), state);
    const std::string code = query_value(proceed, "code");
    QVERIFY(!code.empty());

    auto exchange = client->Post("/google/token", token_form(code, verifier));
    QVERIFY(exchange);
    QCOMPARE(exchange->status, 200);
    json tokens = body_json(exchange);
    const std::string id_token = tokens.value("id_token", "");
    QVERIFY(!id_token.empty());
    QCOMPARE(tokens.value("token_type", ""), std::string("Bearer"));

    // The same form that has just succeeded: only the code having been used can make it fail now.
    auto replay = client->Post("/google/token", token_form(code, verifier));
    QVERIFY(replay);
    QCOMPARE(replay->status, 400);
    QCOMPARE(body_json(replay).value("error", ""), std::string("invalid_grant"));

    json credential = {{"credential", id_token}};
    auto signed_in = client->Post("/api/auth/google", credential.dump(), "application/json");
    QCOMPARE(body_json(signed_in).value("ok", false), true);
    const std::string session = session_cookie(signed_in);
    QVERIFY(!session.empty());
    // A session opened through Google gives access to the list just as one from the password login
    // does.
    QCOMPARE(list_subdomains(*client, "orvanta_session=" + session).value("ok", false), true);

    // One character added to a token that was just accepted is enough to have it refused.
    json forged = {{"credential", id_token + "x"}};
    json refused = body_json(client->Post("/api/auth/google", forged.dump(), "application/json"));
    QCOMPARE(refused.value("ok", true), false);
    QCOMPARE(QString::fromStdString(refused.value("error", "")),
             QStringLiteral("No se pudo verificar la cuenta de Google."));
}

void DevServiceSmokeTest::googleExchangeRejects_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");  // empty: a well-formed verifier of another attempt
    QTest::addColumn<bool>("code_spent");
    // The empty value makes the test send a new random verifier: right in form, but not the one
    // behind the challenge.
    QTest::newRow("wrong verifier") << QStringLiteral("code_verifier") << QString() << true;
    QTest::newRow("short verifier")
        << QStringLiteral("code_verifier") << QStringLiteral("abc") << true;
    QTest::newRow("wrong secret") << QStringLiteral("client_secret") << QStringLiteral("guess")
                                  << true;
    QTest::newRow("wrong client") << QStringLiteral("client_id") << QStringLiteral("other.apps")
                                  << true;
    QTest::newRow("other redirect_uri")
        << QStringLiteral("redirect_uri") << QStringLiteral("http://127.0.0.1:45679") << true;
    QTest::newRow("grant type") << QStringLiteral("grant_type") << QStringLiteral("password")
                                << true;
    // The only row that leaves the real code unspent, because the request names a different one.
    QTest::newRow("unknown code") << QStringLiteral("code") << QStringLiteral("4/made-up") << false;
}

void DevServiceSmokeTest::googleExchangeRejects() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, code_spent);
    RunningService service({"--quiet"});
    auto client = service.client();
    const std::string verifier = random_base64url(64);
    const std::string code = fresh_code(*client, verifier);
    QVERIFY(!code.empty());

    httplib::Params form = token_form(code, verifier);
    // Params is a multimap, so adding the field without removing it first would send both values.
    form.erase(field.toStdString());
    form.emplace(field.toStdString(), value.isEmpty() ? random_base64url(64) : value.toStdString());
    auto rejected = client->Post("/google/token", form);
    QVERIFY(rejected);
    QCOMPARE(rejected->status, 400);
    json reply = body_json(rejected);
    // Every row expects the same error, even a wrong client or grant type; only the description
    // may say more.
    QCOMPARE(reply.value("error", ""), std::string("invalid_grant"));
    QVERIFY(!reply.value("error_description", "").empty());
    QVERIFY(!reply.contains("id_token"));

    // A failed attempt spends the code it names, so a verifier cannot be guessed at leisure;
    // one that named another code leaves this one usable.
    auto retried = client->Post("/google/token", token_form(code, verifier));
    QVERIFY(retried);
    // For example, after "wrong secret" the correct form gets 400, while after "unknown code" it
    // still gets 200.
    QCOMPARE(retried->status, code_spent ? 400 : 200);
}

void DevServiceSmokeTest::googleAuthorizationNeedsLoopbackRedirect_data() {
    QTest::addColumn<QString>("redirect_uri");
    QTest::newRow("localhost") << QStringLiteral("http://localhost:45678");
    QTest::newRow("with path") << QStringLiteral("http://127.0.0.1:45678/callback");
    QTest::newRow("trailing slash") << QStringLiteral("http://127.0.0.1:45678/");
    QTest::newRow("https") << QStringLiteral("https://127.0.0.1:45678");
    QTest::newRow("no port") << QStringLiteral("http://127.0.0.1");
    QTest::newRow("port out of range") << QStringLiteral("http://127.0.0.1:65536");
    QTest::newRow("other host after it") << QStringLiteral("http://127.0.0.1:80@evil.test");
    QTest::newRow("longer address") << QStringLiteral("http://127.0.0.10:45678");
}

void DevServiceSmokeTest::googleAuthorizationNeedsLoopbackRedirect() {
    QFETCH(QString, redirect_uri);
    RunningService service({"--quiet"});
    auto client = service.client();
    auto page = authorize(*client, redirect_uri.toStdString(), s256(random_base64url(64)), "s");
    QVERIFY(page);
    QCOMPARE(page->status, 400);
    // The refusal page must not offer a continue link either, since that link would carry a code
    // to the refused address.
    QVERIFY(link_target(page->body, "continue").isEmpty());
}

void DevServiceSmokeTest::hungUpdatesLeaveServiceResponsive() {
    RunningService service({"--quiet", "--hang-update"});
    QVERIFY(service.port() > 0);
    // More held calls than the 200-subdomain benchmark makes at once. Each one is connected
    // before the version request below, so with too few workers that request would queue
    // behind them and never be answered.
    std::vector<std::unique_ptr<RawRequest>> held;
    for (int i = 0; i < 260; ++i) {
        // Kept in the vector so the sockets stay open: destroying one closes its connection, and
        // the service would no longer have a call to hold.
        held.push_back(std::make_unique<RawRequest>(
            service.port(), "GET /api/update?token=t HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        // Tells only that the request left this side; the service may not have read it yet.
        QVERIFY(held.back()->sent());
    }
    auto client = service.client();
    auto version = client->Get("/api/desktop-app/version");
    QVERIFY2(version, "the service stopped answering while update calls were held");
    QCOMPARE(body_json(version).value("ok", false), true);

    // Stopping with calls still held must neither wait for them without end nor need a kill: the
    // service has to finish by itself with status 0 in time.
    QVERIFY(service.stop());
    // Read after the process has ended: the reply already sits in this socket's receive buffer. It
    // shows that the held call was answered with 503 and not just cut off.
    QVERIFY(held.front()->read_some().rfind("HTTP/1.1 503", 0) == 0);
}

void DevServiceSmokeTest::outputCarriesNoSecrets() {
    // Started without --quiet on purpose, so that there are log lines to inspect and stderr is
    // captured.
    RunningService service({"--password", "s3cret-pass"});
    auto client = service.client();
    const std::string session = ::login(*client, "demo", "s3cret-pass");
    json list = list_subdomains(*client, "orvanta_session=" + session).at("subdomains");
    const std::string token = list.at(0).at("token");
    update(*client, token);
    const std::string verifier = random_base64url(64);
    const std::string code = fresh_code(*client, verifier);
    const std::string id_token =
        body_json(client->Post("/google/token", token_form(code, verifier))).value("id_token", "");
    // An empty string is found in any log, so a step that failed would show up below as a leaked
    // secret; checking here points to the real cause.
    QVERIFY(!code.empty() && !id_token.empty() && !session.empty());
    // The service has to end before its output is read, or late lines could be missed.
    QVERIFY(service.stop());

    // Standard output holds the address line and nothing else, so a program reading it need not
    // filter out log text.
    QCOMPARE(service.all_stdout(), service.first_line().toUtf8());
    const QByteArray log = service.all_stderr();
    // The client's operating system is logged, the token never.
    QVERIFY2(log.contains("GET /api/update 200 client_os=Windows\n"), log.constData());
    // Log lines name the path without its query, and for this request without the form, where the
    // code, the verifier and the client secret travel.
    QVERIFY2(log.contains("POST /google/token 200\n"), log.constData());
    for (const std::string& secret :
         {std::string("s3cret-pass"), session, token, code, verifier, id_token, CLIENT_SECRET}) {
        QVERIFY2(!log.contains(QByteArray::fromStdString(secret)), secret.c_str());
    }
}

// Runs with a QCoreApplication and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(DevServiceSmokeTest)
#include "devservice_smoke_test.moc"
