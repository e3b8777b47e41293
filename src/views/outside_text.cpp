#include "views/outside_text.h"

#include <QTextDocument>

namespace orvanta {

bool is_bounded(const QString& text, qsizetype limit) {
    return text.size() <= limit;
}

QString bounded_text(const QString& text, qsizetype limit) {
    if (is_bounded(text, limit)) return text;
    qsizetype end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end) + QStringLiteral("…");
}

QString plain_tooltip(const QString& text, const QString& tail) {
    if (text.isEmpty() && tail.isEmpty()) return {};
    return Qt::convertFromPlainText(bounded_text(text, MAX_TOOLTIP_CHARACTERS) + tail,
                                    Qt::WhiteSpaceNormal);
}

}  // namespace orvanta
