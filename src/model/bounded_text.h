// Texts that come from outside the program (a service's reply, a saved file) are kept only up to a
// length that lays out at once: a hostile reply of a megabyte on one line must not hold the
// window up, nor a notice or a history line. Widget-free, so the model and the views share it.
#pragma once

#include <QString>

namespace orvanta {

// How much of an outside text a label shows.
inline constexpr qsizetype MAX_SHOWN_CHARACTERS = 2000;
// How much of it a tooltip shows: more than a screen can hold, and still quick to show (a tooltip
// costs a few microseconds per character, so a megabyte would hold the window for seconds).
inline constexpr qsizetype MAX_TOOLTIP_CHARACTERS = 10000;

// How many combining marks in a row a text keeps on one character (Unicode's stream-safe
// limit): laying out one character that carries thousands of them costs far more than their
// number says (docs/decisions.md).
inline constexpr int MAX_MARKS_IN_A_ROW = 30;

// `text` unchanged when it has at most `limit` characters and no more than MAX_MARKS_IN_A_ROW
// combining marks in a row; otherwise its first `limit` without the marks past that many,
// followed by "…". A surrogate pair is never split.
QString bounded_text(const QString& text, qsizetype limit = MAX_SHOWN_CHARACTERS);
bool is_bounded(const QString& text, qsizetype limit = MAX_SHOWN_CHARACTERS);

}  // namespace orvanta
