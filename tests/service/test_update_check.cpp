// The update check: reading and comparing versions, and what a version reply from a fake
// service on 127.0.0.1 leads to.
#include <QtTest>

#include "service/deep_json.h"
#include "service/update_check.h"
#include "service/update_check_parts.h"
#include "support/fake_http_server.h"

using orvanta::UpdateCheck;
using Parts = orvanta::UpdateCheckParts;
using orvanta::UpdateInfo;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::RefusingPort;

namespace {

// Flattens a parsed version into text such as "1,10", so a failed QCOMPARE prints readable
// numbers. Each part goes through to_string rather than a built-in integer because the tables hold
// parts too large for 64 bits. The comma keeps the parts apart: 1.10 gives "1,10", never "110".
QString sequence_text(const orvanta::VersionSequence& sequence) {
    QStringList parts;
    for (const orvanta::VersionNumber& number : sequence) {
        parts.append(QString::fromStdString(number.to_string()));
    }
    return parts.join(QLatin1Char(','));
}

// Shared by the fake service's handlers and the check on the recorded target. version_request
// spells the path out in full instead, so a wrong value here cannot hide a wrong URL there.
const char* const VERSION_PATH = "/api/desktop-app/version";

}  // namespace

// Qt Test runs the private slots in order and calls each one that has a matching _data slot once
// per row of that table. The tests climb from parsing, through comparison and the request's
// settings, to whole checks over HTTP, so the first failure tends to point at the lowest broken
// layer.
class TestUpdateCheck : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void parse_version_data();
    void parse_version();
    void comparison_data();
    void comparison();
    void version_request();
    void check_for_update_data();
    void check_for_update();
    void redirect_is_followed_without_cookies();
    void unreachable_service_gives_nothing();
};

// Runs before the tests, and a failure here keeps the others from running. With another version,
// rows such as "1.2.1 is newer" would fail for a reason unrelated to the code they test.
void TestUpdateCheck::initTestCase() {
    // The tables below are written for this version of the program.
    QCOMPARE(QByteArray(orvanta::APP_VERSION), QByteArray("1.2.0"));
}

void TestUpdateCheck::parse_version_data() {
    QTest::addColumn<QByteArray>("text");
    // The expected column is a QString because Qt Test stores a string literal streamed into a row
    // as a QString. A QByteArray value therefore has to be constructed explicitly, as the first
    // column does.
    QTest::addColumn<QString>("sequence");

    QTest::newRow("plain") << QByteArray("1.2.0") << "1,2,0";
    QTest::newRow("leading zeros") << QByteArray("01.02.00") << "1,2,0";
    QTest::newRow("parts are numbers") << QByteArray("1.10") << "1,10";
    QTest::newRow("one part") << QByteArray("2") << "2";
    QTest::newRow("white space around") << QByteArray(" \t1.3.0 \n") << "1,3,0";
    QTest::newRow("white space around parts") << QByteArray("1 . 3") << "1,3";
    // One sign directly before the digits is accepted: the plus vanishes and the minus makes the
    // part negative. The rows "sign alone" and "two signs" mark the limit of this.
    QTest::newRow("signs") << QByteArray("+1.-2") << "1,-2";
    QTest::newRow("minus zero") << QByteArray("-0.0") << "0,0";
    QTest::newRow("huge part") << QByteArray("1.123456789012345678901234567890")
                               << "1,123456789012345678901234567890";
    // From here on the text is malformed and the whole of it becomes the single part 0. Valid
    // leading parts are not kept: "1.3.0-beta" gives 0, not 1,3,0.
    QTest::newRow("empty") << QByteArray("") << "0";
    QTest::newRow("only white space") << QByteArray("  ") << "0";
    QTest::newRow("letter first") << QByteArray("v1.3") << "0";
    QTest::newRow("suffix") << QByteArray("1.3.0-beta") << "0";
    QTest::newRow("empty part") << QByteArray("1..3") << "0";
    QTest::newRow("trailing dot") << QByteArray("1.3.") << "0";
    QTest::newRow("leading dot") << QByteArray(".3") << "0";
    QTest::newRow("sign alone") << QByteArray("1.+") << "0";
    QTest::newRow("two signs") << QByteArray("+-1") << "0";
    // White space is dropped around a part but does not join digits, so "1 2" is neither 12 nor 1.
    QTest::newRow("space inside a number") << QByteArray("1 2.0") << "0";
    QTest::newRow("digit group underscore") << QByteArray("1_0.0") << "0";
    // Bytes outside ASCII must not count as digits, which a Unicode-aware digit test could let
    // through.
    QTest::newRow("digits of another script") << QByteArray("\xd9\xa1.\xd9\xa2") << "0";
}

void TestUpdateCheck::parse_version() {
    QFETCH(QByteArray, text);
    QFETCH(QString, sequence);
    QCOMPARE(sequence_text(Parts::_parse_version(text.toStdString())), sequence);
}

void TestUpdateCheck::comparison_data() {
    QTest::addColumn<QByteArray>("published");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<bool>("newer");

    QTest::newRow("equal") << QByteArray("1.2.0") << QByteArray("1.2.0") << false;
    QTest::newRow("last part decides") << QByteArray("1.2.1") << QByteArray("1.2.0") << true;
    // The second parts settle it, 1 against 2, so the 99 after them has no say.
    QTest::newRow("first difference decides")
        << QByteArray("1.1.99") << QByteArray("1.2.0") << false;
    QTest::newRow("numbers, not text") << QByteArray("1.10") << QByteArray("1.9") << true;
    // Missing parts are not filled up with zeros: 1,2 is a beginning of 1,2,0 and so ranks below
    // it, although both might be read as the same release.
    QTest::newRow("shorter beginning is older")
        << QByteArray("1.2") << QByteArray("1.2.0") << false;
    QTest::newRow("longer with the same beginning is newer")
        << QByteArray("1.2.0.0") << QByteArray("1.2.0") << true;
    QTest::newRow("negative part") << QByteArray("1.2.-1") << QByteArray("1.2.0") << false;
    QTest::newRow("negatives order") << QByteArray("-3") << QByteArray("-5") << true;
    // This pair and the next catch different shortcuts. Clamping to 64 bits would make these two
    // equal and lose the "newer". Unsigned wrapping would turn the next pair into
    // 18446744073709551615 against 0 and wrongly report "newer".
    QTest::newRow("beyond 64 bits")
        << QByteArray("1.18446744073709551617") << QByteArray("1.18446744073709551616") << true;
    QTest::newRow("beyond 64 bits, older")
        << QByteArray("1.18446744073709551615") << QByteArray("1.18446744073709551616") << false;
    QTest::newRow("huge against small")
        << QByteArray("99999999999999999999999") << QByteArray("100") << true;
    // The second parts are 9 and 10. Comparing big numbers by their count of digits works only
    // once leading zeros are gone; otherwise the 25 digits here would beat the 2 of "10".
    QTest::newRow("leading zeros do not make a number larger")
        << QByteArray("1.0000000000000000000000009") << QByteArray("1.10") << false;
    QTest::newRow("malformed is 0") << QByteArray("v9") << QByteArray("0") << false;
    // "garbage" becomes the one part 0, and 0,0 is longer with the same beginning, hence newer.
    QTest::newRow("anything is newer than malformed")
        << QByteArray("0.0") << QByteArray("garbage") << true;
}

void TestUpdateCheck::comparison() {
    QFETCH(QByteArray, published);
    QFETCH(QByteArray, current);
    QFETCH(bool, newer);
    QCOMPARE(Parts::is_newer(published.toStdString(), current.toStdString()), newer);
}

// Checks the request without sending it. The size bound of 1024 * 1024 bytes is the one that the
// row "newer, padded beyond 1 MiB" goes past.
void TestUpdateCheck::version_request() {
    const orvanta::HttpRequest request = Parts::_version_request("http://service.test");
    QCOMPARE(request.method, orvanta::HttpRequest::Method::Get);
    QCOMPARE(request.url, std::string("http://service.test/api/desktop-app/version"));
    QVERIFY(request.query.empty());
    QVERIFY(request.headers.empty());
    QCOMPARE(request.connect_timeout, std::chrono::milliseconds(10000));
    QCOMPARE(request.idle_timeout, std::chrono::milliseconds(10000));
    QCOMPARE(request.call_limit, std::chrono::milliseconds(30000));
    QCOMPARE(request.max_reply_bytes, std::size_t(1024 * 1024));
}

// Each row is one reply and what the check must make of it against the running 1.2.0. When notice
// is false, the last two columns are not compared and stay empty.
void TestUpdateCheck::check_for_update_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("download_url");  // "{base}" stands for the service's base URL

    // Builds a well-formed reply in which just the version varies, so the version alone decides
    // the outcome. The text is inserted without JSON escaping, so it must hold no quotes or
    // backslashes.
    const auto published = [](const char* version) {
        return QByteArray(R"({"ok":true,"version":")") + version +
               R"(","download_url":"https://downloads.test/orvanta"})";
    };
    const QString url = QStringLiteral("https://downloads.test/orvanta");

    QTest::newRow("1.2.0") << 200 << published("1.2.0") << false << ""
                           << "";
    QTest::newRow("01.02.00") << 200 << published("01.02.00") << false << ""
                              << "";
    QTest::newRow("1.2") << 200 << published("1.2") << false << ""
                         << "";
    QTest::newRow("1.2.1") << 200 << published("1.2.1") << true << "1.2.1" << url;
    QTest::newRow("1.10") << 200 << published("1.10") << true << "1.10" << url;
    QTest::newRow("2") << 200 << published("2") << true << "2" << url;
    QTest::newRow("1.2.0.1") << 200 << published("1.2.0.1") << true << "1.2.0.1" << url;
    QTest::newRow("empty") << 200 << published("") << false << ""
                           << "";
    QTest::newRow("v1.3") << 200 << published("v1.3") << false << ""
                          << "";
    QTest::newRow("1.3.0-beta") << 200 << published("1.3.0-beta") << false << ""
                                << "";
    QTest::newRow("1..3") << 200 << published("1..3") << false << ""
                          << "";
    QTest::newRow("1.3.") << 200 << published("1.3.") << false << ""
                          << "";
    // The space is ignored for the comparison, yet the version is handed on exactly as the service
    // sent it.
    QTest::newRow("1.3.0 with a space kept")
        << 200 << published("1.3.0 ") << true << "1.3.0 " << url;
    QTest::newRow("no version") << 200 << QByteArray(R"({"ok":true,"download_url":"x"})") << false
                                << ""
                                << "";
    // The number 2 would be newer if it were converted to text, so the missing notice shows that
    // it is not.
    QTest::newRow("version not a text")
        << 200 << QByteArray(R"({"ok":true,"version":2})") << false << ""
        << "";
    // A newer version is still reported without a usable download_url; the address then falls back
    // to /panel on the service itself.
    QTest::newRow("no download_url")
        << 200 << QByteArray(R"({"ok":true,"version":"1.3"})") << true << "1.3"
        << "{base}/panel";
    QTest::newRow("download_url not a text")
        << 200 << QByteArray(R"({"ok":true,"version":"1.3","download_url":null})") << true << "1.3"
        << "{base}/panel";
    // Version 9 would be newer, so in this row and the next two it is the ok member that holds the
    // notice back: it must be present and the boolean true.
    QTest::newRow("ok false") << 200
                              << QByteArray(R"({"ok":false,"version":"9","error":"Mantenimiento"})")
                              << false << ""
                              << "";
    QTest::newRow("no ok") << 200 << QByteArray(R"({"version":"9"})") << false << ""
                           << "";
    QTest::newRow("ok not a boolean")
        << 200 << QByteArray(R"({"ok":"true","version":"9"})") << false << ""
        << "";
    QTest::newRow("array") << 200 << QByteArray(R"([{"ok":true,"version":"9"}])") << false << ""
                           << "";
    QTest::newRow("not JSON") << 200 << QByteArray("<html>9.0</html>") << false << ""
                              << "";
    QTest::newRow("status is not looked at") << 503 << published("1.3") << true << "1.3" << url;
    // Refused while it is read, before any part of the program walks down it.
    QTest::newRow("newer, with a member nested 100,000 deep")
        << 200
        << QByteArray(R"({"ok":true,"version":"9.0","x":)") +
               orvanta::testing::nested_arrays(orvanta::testing::HOSTILE_NESTING) + "}"
        << false << ""
        << "";
    // Trailing spaces are valid after JSON and 9.0 is newer, so size is the one reason left for
    // refusing this reply.
    QTest::newRow("newer, padded beyond 1 MiB")
        << 200 << published("9.0") + QByteArray(1024 * 1024, ' ') << false << ""
        << "";
}

void TestUpdateCheck::check_for_update() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, notice);
    QFETCH(QString, version);
    QFETCH(QString, download_url);

    // A fresh service for each row, so the recorded requests belong to this check alone.
    FakeHttpServer service;
    service.reply(FakeHttpServer::GET, VERSION_PATH, status, body.toStdString(),
                  "application/json");
    const std::optional<UpdateInfo> result = UpdateCheck(service.base_url()).check_for_update();

    const auto requests = service.requests();
    // Exactly one request, even for a 503 or an unreadable body: the check does not retry.
    // QCOMPARE leaves the function on failure, which also guards the index below.
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].target, std::string(VERSION_PATH));
    QVERIFY(!requests[0].has_header("Cookie"));

    QCOMPARE(result.has_value(), notice);
    if (result) {
        QCOMPARE(QString::fromStdString(result->version), version);
        // The service's address is not known when the table is built, so the placeholder is filled
        // in here. Rows without it are unchanged.
        download_url.replace(QLatin1String("{base}"), QString::fromStdString(service.base_url()));
        QCOMPARE(QString::fromStdString(result->download_url), download_url);
    }
}

// The cookie is set for Path=/ and the redirect stays on the same service, so a client that kept
// cookies would send it with the second request.
void TestUpdateCheck::redirect_is_followed_without_cookies() {
    FakeHttpServer service;
    // The handler captures the service by reference to build an absolute Location; it runs during
    // the check below, while the service is still alive.
    service.on(FakeHttpServer::GET, VERSION_PATH,
               [&](const httplib::Request&, httplib::Response& response) {
                   response.status = 302;
                   response.set_header("Set-Cookie", "session=abc; Path=/");
                   response.set_header("Location", service.base_url() + "/moved/version");
               });
    service.reply(FakeHttpServer::GET, "/moved/version", 200,
                  R"({"ok":true,"version":"1.2.1","download_url":"https://downloads.test"})",
                  "application/json");

    const std::optional<UpdateInfo> result = UpdateCheck(service.base_url()).check_for_update();
    QVERIFY(result.has_value());
    QCOMPARE(result->version, std::string("1.2.1"));
    const auto requests = service.requests();
    // Two requests show that the redirect was really followed, and the second is the one that
    // could carry the cookie.
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(requests[1].path, std::string("/moved/version"));
    QVERIFY(!requests[1].has_header("Cookie"));
}

// A refused connection must give an empty result, the same as "nothing newer", and no exception,
// since one escaping here would fail the test.
void TestUpdateCheck::unreachable_service_gives_nothing() {
    const RefusingPort closed;
    QVERIFY(!UpdateCheck(closed.base_url()).check_for_update().has_value());
}

// Supplies main with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
