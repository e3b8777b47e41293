#include "views/theme_style.h"

#include <QLabel>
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
    if (!widget->inherits("QBalloonTip")) return;
    const ThemeColours& c = theme_colours();
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, c.background);
    palette.setColor(QPalette::WindowText, c.foreground);
    widget->setPalette(palette);
    for (QLabel* label : widget->findChildren<QLabel*>()) {
        QPalette label_palette = label->palette();
        label_palette.setColor(QPalette::WindowText, c.foreground);
        label->setPalette(label_palette);
    }
}

}  // namespace orvanta
