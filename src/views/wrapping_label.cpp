#include "views/wrapping_label.h"

#include <QPainter>
#include <QTextLayout>

namespace orvanta {
namespace {

// Lays `text` out in lines of at most `width` pixels; returns the height used.
qreal lay_out(QTextLayout& layout, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

}  // namespace

WrappingLabel::WrappingLabel(const QString& text, int wrap_width, QWidget* parent)
    : QLabel(text, parent), _wrap_width(wrap_width) {
    setTextFormat(Qt::PlainText);
    setFixedWidth(wrap_width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
}

void WrappingLabel::set_text(const QString& text) {
    setText(text);
    updateGeometry();
}

int WrappingLabel::text_height() const {
    if (_measured_height < 0 || _measured_text != text() || _measured_font != font()) {
        QTextLayout layout(text(), font());
        _measured_height = static_cast<int>(std::ceil(lay_out(layout, _wrap_width)));
        _measured_text = text();
        _measured_font = font();
    }
    return _measured_height;
}

QSize WrappingLabel::sizeHint() const {
    return {_wrap_width, text_height()};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QTextLayout layout(text(), font());
    lay_out(layout, width());
    layout.draw(&painter, QPointF(0, 0));
}

}  // namespace orvanta
