// Texts that come from outside the program (a service's reply, a saved file) are shown as plain
// text, never read as markup, and only up to a length that lays out at once: a hostile reply of a
// megabyte on one line must not hold the window up.
#pragma once

#include <QString>

#include "model/bounded_text.h"

namespace orvanta {

// A tooltip that shows `text` (bounded to MAX_TOOLTIP_CHARACTERS) and then `tail` literally:
// tooltips otherwise guess whether a text is markup.
QString plain_tooltip(const QString& text, const QString& tail = QString());

}  // namespace orvanta
