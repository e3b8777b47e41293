// The program's style: Fusion, with the two things the dark palette alone does not give it. A
// tooltip's frame is the theme's border colour, not its text colour; the toolkit's tray balloon,
// which gives itself a light palette of its own, gets the theme's sheet for it. It draws
// everything else as Fusion does, so the widgets that need no style sheet (labels, rows,
// containers) are never polished by the style-sheet style.
#pragma once

#include <QProxyStyle>

namespace orvanta {

class ThemeStyle : public QProxyStyle {
  public:
    ThemeStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

}  // namespace orvanta
