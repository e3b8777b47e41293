// The byte-wise text helpers and the JSON member readers that the HTTP client, the loopback
// listener, the service's replies and the config file share.
#include <QtTest>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_members.h"
#include "base/text.h"

using namespace orvanta;
using nlohmann::json;
using nlohmann::ordered_json;

// The texts are held as bytes with an explicit length, because several rows hold a NUL or bytes
// that are not valid UTF-8, which a QString would not carry unchanged.
class TestTextHelpers : public QObject {
    Q_OBJECT

  private slots:
    void trimmed_removes_ascii_white_space_only_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        // All six ASCII white space characters stand at the ends: space, tab, carriage return,
        // line feed, vertical tab and form feed. The space between x and y has to stay.
        QTest::newRow("both ends") << QByteArray(" \t\r\n x y \v\f") << QByteArray("x y");
        // With nothing to keep, the search from both ends meets, and the result has to be empty.
        QTest::newRow("nothing but space") << QByteArray(" \t\n") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // No-break space (Latin-1 0xA0, UTF-8 C2 A0) and NUL are not white space here.
        QTest::newRow("latin-1 no-break space")
            << QByteArray("\xA0x\xA0") << QByteArray("\xA0x\xA0");
        // Removing just the A0 byte would leave half a UTF-8 character behind.
        QTest::newRow("utf-8 no-break space") << QByteArray("\xC2\xA0x") << QByteArray("\xC2\xA0x");
        // The length 3 is needed: without it the text would end at its first NUL, and the row
        // would only repeat the empty one.
        QTest::newRow("NUL kept") << QByteArray("\0x\0", 3) << QByteArray("\0x\0", 3);
    }
    void trimmed_removes_ascii_white_space_only() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        // `result` owns no bytes, so it has to be read while `text` is alive.
        const std::string_view result = trimmed(std::string_view(text.constData(), text.size()));
        QCOMPARE(QByteArray(result.data(), static_cast<qsizetype>(result.size())), expected);
    }

    void case_folding_touches_ascii_letters_only_data() {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::addColumn<QByteArray>("lower_a");
        // `lower_a` is the lower-case form of `a` alone; `b` takes part in the comparison only.
        QTest::newRow("ascii") << QByteArray("Content-Length") << QByteArray("content-LENGTH")
                               << true << QByteArray("content-length");
        QTest::newRow("digits and signs")
            << QByteArray("UTF-8") << QByteArray("utf-8") << true << QByteArray("utf-8");
        // É and é in Latin-1: a locale-dependent fold would make them one letter.
        QTest::newRow("latin-1 letters")
            << QByteArray("\xC9") << QByteArray("\xE9") << false << QByteArray("\xC9");
        // The second bytes, 0x89 and 0xA9, lie 0x20 apart, just like "A" and "a". A fold that set
        // that bit in any byte would call the two letters equal.
        QTest::newRow("utf-8 letters")
            << QByteArray("\xC3\x89") << QByteArray("\xC3\xA9") << false << QByteArray("\xC3\x89");
        // "[" is 0x5B, directly after "Z", and "{" is 0x7B, again 0x20 apart. This catches a
        // letter range that reaches one too far.
        QTest::newRow("brackets next to letters")
            << QByteArray("[") << QByteArray("{") << false << QByteArray("[");
        // "host" is a prefix of "hostname", so comparing only as far as the shorter text would
        // wrongly say equal.
        QTest::newRow("length differs")
            << QByteArray("host") << QByteArray("hostname") << false << QByteArray("host");
    }
    void case_folding_touches_ascii_letters_only() {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QFETCH(QByteArray, lower_a);
        const std::string_view left(a.constData(), a.size());
        const std::string_view right(b.constData(), b.size());
        QCOMPARE(equals_ignoring_ascii_case(left, right), equal);
        // The swapped order matters when lengths differ: a loop over the first text alone could
        // pass one way and fail the other.
        QCOMPARE(equals_ignoring_ascii_case(right, left), equal);
        QCOMPARE(QByteArray::fromStdString(ascii_lower(left)), lower_a);
    }

    void says_ok_only_for_the_boolean_true_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("ok");
        QTest::newRow("true") << R"({"ok": true})" << true;
        QTest::newRow("true among others") << R"({"error": "x", "ok": true})" << true;
        QTest::newRow("false") << R"({"ok": false})" << false;
        QTest::newRow("missing") << R"({"error": "x"})" << false;
        // Text and numbers that a lenient conversion would take for true have to count as no.
        QTest::newRow("string") << R"({"ok": "true"})" << false;
        QTest::newRow("number") << R"({"ok": 1})" << false;
        QTest::newRow("null") << R"({"ok": null})" << false;
        // Looking up a member by name in a JSON array can throw in this library, so the helper has
        // to answer false for anything that is not an object.
        QTest::newRow("not an object") << R"([true])" << false;
    }
    void says_ok_only_for_the_boolean_true() {
        QFETCH(QString, reply);
        QFETCH(bool, ok);
        QCOMPARE(says_ok(json::parse(reply.toStdString())), ok);
        QCOMPARE(says_ok(ordered_json::parse(reply.toStdString())), ok);
    }

    void text_member_only_for_strings() {
        const auto object = ordered_json::parse(
            R"({"name": "casa", "empty": "", "number": 7, "list": ["a"], "null": null})");
        QCOMPARE(text_member(object, "name"), std::optional<std::string>("casa"));
        // A member that is present but empty still has a value. text_member keeps it apart from a
        // missing one, while text_or_empty gives "" for both.
        QCOMPARE(text_member(object, "empty"), std::optional<std::string>(""));
        // Three members of the wrong type and one that is absent must look the same to the caller,
        // without an exception.
        for (const char* name : {"number", "list", "null", "missing"}) {
            QVERIFY2(!text_member(object, name).has_value(), name);
            QCOMPARE(text_or_empty(object, name), std::string());
        }
        QCOMPARE(text_or_empty(object, "name"), std::string("casa"));
        // The array contains the text "name" as an element, which must not be mistaken for a
        // member of that name.
        QVERIFY(!text_member(json::parse(R"(["name"])"), "name").has_value());
    }
};

// The helpers work on plain bytes and parsed values, so no application object is created.
QTEST_APPLESS_MAIN(TestTextHelpers)
#include "test_text_helpers.moc"
