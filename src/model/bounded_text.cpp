/*
 * Cuts text to a number of UTF-16 units and thins out long runs of combining marks. One walker
 * steps through the code points and counts the marks: the check stops it at the first excess mark,
 * while the cleaner lets it reach the end and copies what is kept.
 */
#include "model/bounded_text.h"

#include <algorithm>

namespace orvanta {

namespace {

bool is_mark(char32_t code_point) {
    const QChar::Category category = QChar::category(code_point);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// Calls `each(start, length, dropped)` for every code point of `text`; `dropped` says it is a
// combining mark past MAX_MARKS_IN_A_ROW.
template <typename Each>
void for_each_code_point(const QString& text, Each each) {
    int marks = 0;
    for (qsizetype at = 0; at < text.size();) {
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size() &&
                          text.at(at + 1).isLowSurrogate();
        const char32_t code_point =
            pair ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1)) : text.at(at).unicode();
        // Anything but a mark restarts the count: of 32 marks after one letter, the 31st and 32nd
        // are reported as dropped.
        marks = is_mark(code_point) ? marks + 1 : 0;
        const qsizetype length = pair ? 2 : 1;
        if (!each(at, length, marks > MAX_MARKS_IN_A_ROW)) return;
        at += length;
    }
}

bool has_piled_marks(const QString& text) {
    bool piled = false;
    for_each_code_point(text, [&piled](qsizetype, qsizetype, bool dropped) {
        piled = dropped;
        return !dropped;
    });
    return piled;
}

QString without_piled_marks(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for_each_code_point(text, [&](qsizetype at, qsizetype length, bool dropped) {
        if (!dropped) kept.append(QStringView(text).mid(at, length));
        return true;
    });
    return kept;
}

}  // namespace

bool is_bounded(const QString& text, qsizetype limit) {
    return text.size() <= limit && !has_piled_marks(text);
}

QString bounded_text(const QString& text, qsizetype limit) {
    if (is_bounded(text, limit)) return text;
    // A text shorter than the limit gets here too, for its marks alone, hence the min.
    qsizetype end = std::min(limit, text.size());
    // With a limit of 5 and a pair at indexes 4 and 5, end goes from 5 to 4 and the whole pair is
    // left out.
    if (end > 0 && end < text.size() && text.at(end - 1).isHighSurrogate()) --end;
    return without_piled_marks(text.left(end)) + QStringLiteral("…");
}

}  // namespace orvanta
