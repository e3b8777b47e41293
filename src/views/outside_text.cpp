/*
 * Turns outside text into escaped markup for a tooltip: the text is cut, the tail stays whole.
 */
#include "views/outside_text.h"

#include <QTextDocument>

namespace orvanta {

QString plain_tooltip(const QString& text, const QString& tail) {
    if (text.isEmpty() && tail.isEmpty()) return {};
    return Qt::convertFromPlainText(bounded_text(text, MAX_TOOLTIP_CHARACTERS) + tail,
                                    Qt::WhiteSpaceNormal);
}

}  // namespace orvanta
