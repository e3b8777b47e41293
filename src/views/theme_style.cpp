#include "views/theme_style.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

#include "views/theme.h"

namespace orvanta {

ThemeStyle::ThemeStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
    if (element != PE_PanelTipLabel) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    painter->fillRect(option->rect, option->palette.toolTipBase());
    painter->setPen(theme_border_colour());
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
}

void ThemeStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // The balloon is the toolkit's own; it gets its sheet when it is first polished, before it
    // draws itself. Setting the sheet polishes it again, through here: once is enough.
    if (widget->inherits("QBalloonTip") && widget->styleSheet().isEmpty()) {
        apply_theme_sheet(widget);
    }
}

}  // namespace orvanta
