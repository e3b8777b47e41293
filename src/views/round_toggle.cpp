/*
 * Paints a checkable button as a sliding switch with its text to the right. The constructor sets
 * the text and the style name; sizeHint() then measures track, gap and text, and the fixed size
 * policy makes layouts keep to that result. paintEvent() lays the same parts out again from the
 * same constants, so the two must change together.
 */
#include "views/round_toggle.h"

#include <QPainter>
#include <QPainterPath>

#include "views/theme.h"

namespace orvanta {
namespace {

constexpr int TRACK_WIDTH = 38;
constexpr int TRACK_HEIGHT = 20;
constexpr int KNOB_MARGIN = 3;
constexpr int TEXT_GAP = 10;

}  // namespace

RoundToggle::RoundToggle(const QString& style, const QString& text, QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    apply_style(this, style);
}

QSize RoundToggle::track_size() const {
    return {TRACK_WIDTH, TRACK_HEIGHT};
}

QSize RoundToggle::sizeHint() const {
    QSize size = track_size() + QSize(4, 4);  // room for the focus ring
    if (!text().isEmpty()) {
        const QFontMetrics metrics(font());
        // A text 60 wide gives 42 + 10 + 60 = 112; painting starts it at 50, which leaves 62 for
        // it.
        size.rwidth() += TEXT_GAP + metrics.horizontalAdvance(text());
        size.rheight() = std::max(size.height(), metrics.height());
    }
    return size;
}

// The text belongs to the button, so a click on it toggles as well.
bool RoundToggle::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void RoundToggle::paintEvent(QPaintEvent*) {
    const ThemeColours& colours = theme_colours();
    const QColor on_colour = style_colour(style_of(this));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The 2 on the left is half of the extra width from sizeHint(); a taller widget keeps the
    // track centred.
    const QRectF track(2, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
    const qreal radius = TRACK_HEIGHT / 2.0;
    QColor track_colour = isChecked() ? on_colour : colours.background.lighter(220);
    QColor knob_colour = isChecked() ? colours.foreground : colours.neutral;
    if (!isEnabled()) {
        track_colour.setAlpha(90);
        knob_colour.setAlpha(120);
    }
    if (hasFocus()) {
        painter.setPen(QPen(colours.foreground, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    }
    painter.setPen(isChecked() ? Qt::NoPen : QPen(colours.neutral, 1));
    painter.setBrush(track_colour);
    painter.drawRoundedRect(track, radius, radius);

    const qreal knob = TRACK_HEIGHT - 2 * KNOB_MARGIN;
    // QRectF::right() is left plus width, here 40, so the knob, 14 wide, starts at 23 when checked
    // and at 5 when not.
    const qreal knob_x =
        isChecked() ? track.right() - KNOB_MARGIN - knob : track.left() + KNOB_MARGIN;
    painter.setPen(Qt::NoPen);
    painter.setBrush(knob_colour);
    painter.drawEllipse(QRectF(knob_x, track.top() + KNOB_MARGIN, knob, knob));

    if (!text().isEmpty()) {
        painter.setPen(isEnabled() ? colours.foreground : colours.neutral);
        const QRect text_rect(static_cast<int>(track.right()) + TEXT_GAP, 0,
                              width() - static_cast<int>(track.right()) - TEXT_GAP, height());
        painter.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

}  // namespace orvanta
