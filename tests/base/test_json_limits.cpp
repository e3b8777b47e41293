// The depth-limited JSON reader: where the limit lies, what does not count as nesting, and that
// every other failure is the JSON library's own, unchanged.
#include <QtTest>
#include <string>

#include "base/json_limits.h"

using namespace orvanta;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// `levels` arrays or objects, one inside the other, around `core`.
std::string nested(std::size_t levels, bool objects, const std::string& core = "1") {
    std::string text;
    // One object level adds five characters in front and one behind, 6 in all; an array level
    // needs 2. For 100,000 objects around "1" this reserves 600,001 bytes at once.
    text.reserve(levels * 6 + core.size());
    for (std::size_t i = 0; i < levels; ++i) {
        text += objects ? "{\"k\":" : "[";
    }
    text += core;
    // All levels are of one kind, so the closing half needs no record of what was opened.
    for (std::size_t i = 0; i < levels; ++i) {
        text += objects ? '}' : ']';
    }
    return text;
}

// Parses and drops the value: the tests look at what is thrown.
template <class Json>
void parse_only(const std::string& text, std::size_t max_depth = JSON_MAX_DEPTH) {
    // The value is named and then cast to void so that dropping a result does not cause a compiler
    // warning.
    const Json value = parse_json_limited<Json>(text, max_depth);
    (void)value;
}

// The message of the exception that `parse` throws, or "" when it throws none.
template <class Parse>
std::string message_of(Parse parse) {
    // Exceptions from outside the JSON library are not caught here and fail the test that called.
    try {
        parse();
    } catch (const json::exception& error) {
        return error.what();
    }
    return {};
}

}  // namespace

// Expected values and messages come from json::parse on the same text instead of being written
// out, so the tests compare two readers and do not depend on the library's wording.
class TestJsonLimits : public QObject {
    Q_OBJECT

  private slots:
    void depth_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        const auto row = [](const char* name, const std::string& text, bool accepted) {
            QTest::newRow(name) << QString::fromStdString(text) << accepted;
        };
        row("scalar", "\"x\"", true);
        // The limit itself is accepted and one more is refused. The row names and the message
        // checked in depth() spell out 64, so they have to change together with JSON_MAX_DEPTH.
        row("64 arrays", nested(JSON_MAX_DEPTH, false), true);
        row("65 arrays", nested(JSON_MAX_DEPTH + 1, false), false);
        row("64 objects", nested(JSON_MAX_DEPTH, true), true);
        row("65 objects", nested(JSON_MAX_DEPTH + 1, true), false);
        // One object around 64 arrays makes 65: both kinds of bracket count towards the same
        // limit.
        row("mixed, 65 in all", "{\"a\":" + nested(JSON_MAX_DEPTH, false) + "}", false);
        // 63 levels around four siblings open 67 brackets in all, but never more than 64 at once.
        // A counter that did not go down at a closing bracket would refuse this text.
        row("many siblings at depth 64 do not add up",
            nested(JSON_MAX_DEPTH - 1, false, "[1],[2],[3],{}"), true);
        // 500 brackets lie inside the string, while the real depth is 2.
        row("brackets inside a string are text",
            nested(2, false, "\"" + std::string(500, '[') + "\""), true);
        row("100,000 arrays", nested(100000, false), false);
        row("100,000 objects", nested(100000, true), false);
        // This text is too deep and also cut off. The depth has to be what is reported, so the
        // limit must strike before the end of the text is reached.
        row("100,000 arrays never closed", std::string(100000, '['), false);
    }
    void depth() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        const std::string bytes = text.toStdString();
        if (accepted) {
            QCOMPARE(parse_json_limited<json>(bytes).dump(), json::parse(bytes).dump());
            QCOMPARE(parse_json_limited<ordered_json>(bytes).dump(),
                     ordered_json::parse(bytes).dump());
            return;
        }
        QVERIFY_THROWS_EXCEPTION(json::parse_error, parse_only<json>(bytes));
        QVERIFY_THROWS_EXCEPTION(json::parse_error, parse_only<ordered_json>(bytes));
        // The exception type alone cannot tell a depth refusal from a plain syntax error, so the
        // message is searched for the limit.
        const std::string message = message_of([&] { check_json_text(bytes); });
        QVERIFY2(message.find("64 levels") != std::string::npos, message.c_str());
    }

    void a_limit_of_its_own() {
        QCOMPARE(parse_json_limited<json>("[[1]]", 2).dump(), json::parse("[[1]]").dump());
        QVERIFY_THROWS_EXCEPTION(json::parse_error, parse_only<json>("[[[1]]]", 2));
        // With a limit of 0 even an empty array is refused: the opening bracket counts, whatever
        // it holds.
        QVERIFY_THROWS_EXCEPTION(json::parse_error, parse_only<json>("[]", 0));
    }

    // Callers show the reader's own description of a bad reply; it must not change.
    void other_failures_are_the_readers_own_data() {
        // The column holds bytes and not a QString, because a QString would replace the invalid
        // UTF-8 byte before the reader saw it.
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("truncated") << QByteArray(R"({"ok": tr)");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("trailing text") << QByteArray(R"({"ok": true} x)");
        // The literal is split because a hex escape takes in every hex digit that follows: in one
        // piece, the "a" would become part of the escape.
        QTest::newRow("invalid UTF-8") << QByteArray(
            "\"Se\xF1"
            "al\"");
        // The syntax is valid, but the value lies beyond the range of a double, about 1.8e308.
        QTest::newRow("number too large") << QByteArray("[1e999]");
    }
    void other_failures_are_the_readers_own() {
        QFETCH(QByteArray, text);
        const std::string bytes = text.toStdString();
        const std::string expected = message_of([&] {
            const json value = json::parse(bytes);
            (void)value;
        });
        // message_of gives "" when nothing is thrown. Without this check, a text that both readers
        // accept would pass as two equal messages.
        QVERIFY(!expected.empty());
        QCOMPARE(message_of([&] { parse_only<json>(bytes); }), expected);
        QCOMPARE(message_of([&] { parse_only<ordered_json>(bytes); }), expected);
    }

    void number_too_large_stays_out_of_range() {
        // message_of catches the base class and so cannot see a changed exception type; this case
        // checks the type itself.
        QVERIFY_THROWS_EXCEPTION(json::out_of_range, parse_only<json>("[1e999]"));
    }
};

QTEST_GUILESS_MAIN(TestJsonLimits)
#include "test_json_limits.moc"
