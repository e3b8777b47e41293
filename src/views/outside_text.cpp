#include "views/outside_text.h"

#include <QTextDocument>

namespace orvanta {

bool is_bounded(const QString& text) {
    return text.size() <= MAX_SHOWN_CHARACTERS;
}

QString bounded_text(const QString& text) {
    if (is_bounded(text)) return text;
    qsizetype end = MAX_SHOWN_CHARACTERS;
    if (text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end) + QStringLiteral("…");
}

QString plain_tooltip(const QString& text) {
    if (text.isEmpty()) return {};
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace orvanta
