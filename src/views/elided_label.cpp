#include "views/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

#include "views/outside_text.h"

namespace orvanta {
namespace {

// Far more characters from each end than a row of any window can show.
constexpr qsizetype KEPT_FROM_EACH_END = 500;

QString without_far_middle(const QString& text) {
    if (text.size() <= 2 * KEPT_FROM_EACH_END) return text;
    return text.left(KEPT_FROM_EACH_END) + QStringLiteral("…") + text.right(KEPT_FROM_EACH_END);
}

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, qsizetype fixed_head,
                         qsizetype fixed_tail)
    : QLabel(text, parent), _shown(text) {
    fixed_head = std::clamp<qsizetype>(fixed_head, 0, text.size());
    fixed_tail = std::clamp<qsizetype>(fixed_tail, 0, text.size() - fixed_head);
    _head = text.left(fixed_head);
    _middle = without_far_middle(text.mid(fixed_head, text.size() - fixed_head - fixed_tail));
    _tail = text.right(fixed_tail);
    setTextFormat(Qt::PlainText);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Nothing is cut before a layout gives the label its width: eliding now would measure the
    // text at a made-up width, and a row changes its font right after (once per row of a list).
}

QString ElidedLabel::shown_text() const {
    _elide_if_stale();
    return _shown;
}

void ElidedLabel::_elide_if_stale() const {
    // The label itself is never const: only the cut, a cache of the width, changes.
    if (_elided_at != contentsRect().width()) const_cast<ElidedLabel*>(this)->_elide();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return QSize(_whole_width(), fontMetrics().height()) +
           QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")), fontMetrics().height()) +
           QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int ElidedLabel::_whole_width() const {
    if (_whole < 0) _whole = fontMetrics().horizontalAdvance(_head + _middle + _tail);
    return _whole;
}

int ElidedLabel::_fixed_width() const {
    if (_fixed < 0) _fixed = fontMetrics().horizontalAdvance(_head + _tail);
    return _fixed;
}

void ElidedLabel::_elide() {
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    _elided_at = width;
    const QString whole = _head + _middle + _tail;
    const int room = width - _fixed_width();
    if (_whole_width() <= width) {
        _shown = text();
    } else if (room >= metrics.horizontalAdvance(QStringLiteral("…"))) {
        _shown = _head + metrics.elidedText(_middle, Qt::ElideMiddle, room) + _tail;
    } else {
        _shown = metrics.elidedText(whole, Qt::ElideMiddle, width);
    }
    setToolTip(_shown != text() ? plain_tooltip(text()) : QString());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    _elide_if_stale();
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _shown);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        _whole = -1;
        _fixed = -1;
        _elided_at = -1;
        if (testAttribute(Qt::WA_Resized)) _elide();
        updateGeometry();
    }
}

}  // namespace orvanta
