/*
 * Shows wrapped plain text by laying it out itself and painting that layout, in place of QLabel's
 * own drawing. A new text or a font change runs the same refresh: bound the text, add the tail,
 * lay out, shorten until the line limit holds, then update the tooltip and geometry. Painting and
 * size hints only read the layout and height left by the last pass, so that pass must be over the
 * text finally shown.
 */
#include "views/wrapping_label.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "views/outside_text.h"

namespace orvanta {

WrappingLabel::WrappingLabel(const QString& text, int wrap_width, QWidget* parent, int max_lines)
    : QLabel(parent), _wrap_width(wrap_width), _max_lines(max_lines) {
    setTextFormat(Qt::PlainText);
    setFixedWidth(wrap_width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _layout.setTextOption(option);
    set_text(text);
}

void WrappingLabel::set_text(const QString& text, const QString& tail) {
    _text = text;
    _tail = tail;
    _refresh();
}

void WrappingLabel::set_tooltip_note(const QString& note) {
    if (note == _note) return;
    _note = note;
    _update_tooltip();
}

int WrappingLabel::_lay_out(const QString& shown) {
    _layout.setText(shown);
    _layout.setFont(font());
    _layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = _layout.createLine(); line.isValid(); line = _layout.createLine()) {
        line.setLineWidth(_wrap_width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    _layout.endLayout();
    _height = static_cast<int>(std::ceil(height));
    return _layout.lineCount();
}

void WrappingLabel::_refresh() {
    QString shown = bounded_text(_text) + _tail;
    bool cut = !is_bounded(_text);
    // The layout call comes first because it also sets the height and the lines to paint, which
    // are needed even when the limit is 0.
    if (_lay_out(shown) > _max_lines && _max_lines > 0) {
        // Keep what the allowed lines hold, less room for the "…"; a wide "…" may need more.
        const QTextLine last = _layout.lineAt(_max_lines - 1);
        qsizetype kept = last.textStart() + last.textLength();
        // If the allowed lines end at character 120, the first try is 119 characters plus "…", the
        // next 118; at 0 the "…" stands alone and the loop ends.
        do {
            kept = std::max<qsizetype>(0, kept - 1);
            // A cut between the halves of a surrogate pair would leave a broken character, so the
            // first half goes too.
            if (kept > 0 && shown.at(kept - 1).isHighSurrogate()) --kept;
            shown = shown.left(kept) + QStringLiteral("…");
        } while (_lay_out(shown) > _max_lines && kept > 0);
        cut = true;
    }
    setText(shown);
    _cut = cut;
    _update_tooltip();
    updateGeometry();
}

void WrappingLabel::_update_tooltip() {
    if (!_cut) {
        setToolTip(plain_tooltip(QString(), _note));
        return;
    }
    setToolTip(
        plain_tooltip(_text, _note.isEmpty() ? _tail : _tail + QStringLiteral("\n\n") + _note));
}

QSize WrappingLabel::sizeHint() const {
    return {_wrap_width, _height};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // apply_style puts a label's colour in this palette role.
    painter.setPen(palette().color(foregroundRole()));
    _layout.draw(&painter, QPointF(0, 0));
}

void WrappingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style sheet may give the label another font when it is polished.
    if (event->type() == QEvent::FontChange) _refresh();
}

}  // namespace orvanta
