// The reader for JSON from outside: how deep it lets arrays and objects nest, and what it says
// about text that it refuses.
#include <QtTest>

#include "service/deep_json.h"
#include "service/reply_json.h"

using orvanta::MAX_JSON_NESTING;
using orvanta::read_json_text;
using namespace orvanta::testing;

namespace {

// The wording repeats the limit as a literal, so a changed limit has to be changed here and in the
// row sizes below as well.
const QString TOO_DEEP = QStringLiteral("el JSON anida listas y objetos a más de 128 niveles");

}  // namespace

// Qt Test runs each private slot as a test; one with a twin named with _data runs once per row of
// that twin, and QFETCH picks the row's columns by name, so the names and types must match.
class TestReplyJson : public QObject {
    Q_OBJECT

  private slots:
    // This runs before the other slots. If the constant moves, the run stops here with a clear
    // cause, as the rows and TOO_DEEP assume 128.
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
        // Holds 10,001 inner arrays but never more than two levels open at once: the limit counts
        // open levels, not containers.
        QTest::newRow("wide but shallow")
            << QByteArray("[") + QByteArray("[1],").repeated(10000) + "[2]]" << QString();
    }
    void nesting() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const orvanta::LimitedJson read = read_json_text(text.toStdString());
        // A null error column means success, so exactly one of value and error is expected.
        QCOMPARE(read.value.has_value(), error.isNull());
        QCOMPARE(QString::fromStdString(read.error), error.isNull() ? QString() : error);
    }

    // Text the reader refuses is described in Spanish, by where it goes wrong, and quotes
    // nothing of the text.
    void refused_text_is_described_in_spanish_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        const QString not_json =
            QStringLiteral("la respuesta no es JSON (¿una página de acceso a la red?)");
        QTest::newRow("a captive portal's page")
            << QByteArray("<!DOCTYPE html><html><body>Acceso a la red</body></html>") << not_json;
        QTest::newRow("a page after white space and a byte-order mark")
            << QByteArray("\xEF\xBB\xBF\r\n  <html>") << not_json;
        QTest::newRow("a word that only starts like null") << QByteArray("not found") << not_json;
        QTest::newRow("nothing") << QByteArray() << QStringLiteral("la respuesta está vacía");
        QTest::newRow("only white space")
            << QByteArray(" \r\n\t") << QStringLiteral("la respuesta está vacía");
        // The place named is one past the last character: the key, colon and opening quote fill
        // columns 1 to 10, the 11 characters of the text 11 to 21, so the cut is at 22.
        QTest::newRow("cut off inside a token")
            << QByteArray("{\"token\":\"s3cret-part")
            << QStringLiteral("el JSON está incompleto: se corta en la línea 1, columna 22");
        // Columns start again on each line: the quoted text takes 1 to 8, the space 9, and the
        // stray 2 is at 10.
        QTest::newRow("a fault on the second line, after accented letters")
            << QByteArray("{\"nombre\":\"Señor\",\n\"s3cret\" 2}")
            << QStringLiteral("JSON no válido en la línea 2, columna 10");
        QTest::newRow("a line break inside a string")
            << QByteArray("{\"token\":\"s3cret\nx\"}")
            << QStringLiteral("JSON no válido en la línea 1, columna 17");
        // 1e999 is well-formed JSON but does not fit a double, hence a message of its own without
        // a place.
        QTest::newRow("a number too large")
            << QByteArray("{\"ok\":1e999}")
            << QStringLiteral("el JSON tiene un número demasiado grande");
        // A true prefix of a literal counts as cut off, unlike "not found" above, which departs
        // from null at its second letter.
        QTest::newRow("a literal cut short")
            << QByteArray("tru")
            << QStringLiteral("el JSON está incompleto: se corta en la línea 1, columna 4");
    }
    void refused_text_is_described_in_spanish() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const orvanta::LimitedJson read = read_json_text(text.toStdString());
        QVERIFY(!read.value);
        const QString detail = QString::fromStdString(read.error);
        QVERIFY2(!detail.contains(QStringLiteral("s3cret")), qPrintable(detail));
        QCOMPARE(detail, error);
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

// Runs without a GUI application object. The moc include after it is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestReplyJson)
#include "test_reply_json.moc"
