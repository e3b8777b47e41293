// Texts that come from outside the program (a service's reply, a saved file) are shown as plain
// text, never read as markup, and only up to a length that lays out at once: a hostile reply of a
// megabyte on one line must not hold the window up.
#pragma once

#include <QString>

namespace orvanta {

// How much of an outside text a label shows; the whole text stays in its tooltip.
inline constexpr int MAX_SHOWN_CHARACTERS = 2000;

// `text` unchanged when it has at most MAX_SHOWN_CHARACTERS characters, otherwise its first
// MAX_SHOWN_CHARACTERS followed by "…". A surrogate pair is never split.
QString bounded_text(const QString& text);
bool is_bounded(const QString& text);

// A tooltip that shows `text` literally: tooltips otherwise guess whether a text is markup.
QString plain_tooltip(const QString& text);

}  // namespace orvanta
