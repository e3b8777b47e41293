// The reader for JSON from outside: how deep it lets arrays and objects nest, and what it says
// about text that it refuses.
#include <QtTest>

#include "service/deep_json.h"
#include "service/json_limits.h"

using orvanta::MAX_JSON_NESTING;
using orvanta::read_json_text;
using namespace orvanta::testing;

namespace {

const QString TOO_DEEP = QStringLiteral("[json.exception.parse_error.101] parse error: JSON text nested deeper than 128 levels");

}  // namespace

class TestReplyJson : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QCOMPARE(MAX_JSON_NESTING, std::size_t(128)); }

    void nesting_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");  // null: the text is read
        QTest::newRow("a lone number") << QByteArray("7") << QString();
        QTest::newRow("128 arrays") << nested_arrays(128) << QString();
        QTest::newRow("129 arrays") << nested_arrays(129) << TOO_DEEP;
        QTest::newRow("128 objects") << nested_objects(128) << QString();
        QTest::newRow("129 objects") << nested_objects(129) << TOO_DEEP;
        QTest::newRow("100,000 arrays") << nested_arrays(HOSTILE_NESTING) << TOO_DEEP;
        QTest::newRow("100,000 objects") << nested_objects(HOSTILE_NESTING) << TOO_DEEP;
        // Deep only in one member of an otherwise ordinary reply, and never closed.
        QTest::newRow("deep member, unfinished")
            << QByteArray(R"({"ok":true,"extra":)") + QByteArray(200, '[') << TOO_DEEP;
        QTest::newRow("wide but shallow")
            << QByteArray("[") + QByteArray("[1],").repeated(10000) + "[2]]" << QString();
    }
    void nesting() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const orvanta::LimitedJson read = read_json_text(text.toStdString());
        QCOMPARE(read.value.has_value(), error.isNull());
        QCOMPARE(QString::fromStdString(read.error), error.isNull() ? QString() : error);
    }

    // Text that is no JSON keeps the reader's own description, without the part of the text that
    // the reader would quote.
    void other_faults_keep_the_readers_detail() {
        const orvanta::LimitedJson read = read_json_text("{\"token\":\"s3cret-part");
        QVERIFY(!read.value);
        const QString error = QString::fromStdString(read.error);
        QVERIFY2(error.startsWith(QStringLiteral("[json.exception.parse_error.")),
                 qPrintable(error));
        QVERIFY2(!error.contains(QStringLiteral("s3cret")), qPrintable(error));
    }

    void the_value_is_the_documents() {
        const orvanta::LimitedJson read =
            read_json_text(R"({"ok":true,"subdomains":[{"fqdn":"a.t"}]})");
        QVERIFY(read.value.has_value());
        QVERIFY(read.error.empty());
        QCOMPARE(read.value->at("subdomains").at(0).at("fqdn").get<std::string>(),
                 std::string("a.t"));
    }
};

QTEST_GUILESS_MAIN(TestReplyJson)
#include "test_reply_json.moc"
