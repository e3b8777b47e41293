#include "views/view_parts.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "views/theme.h"

namespace orvanta {

QLabel* plain_label(const QString& text, const QString& style, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    if (!style.isEmpty()) apply_style(label, style);
    return label;
}

QPushButton* styled_button(const QString& text, const QString& style, QWidget* parent,
                           const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(text);
    answer_enter(button);
    apply_style(button, style);
    return button;
}

void answer_enter(QPushButton* button) {
    // Outside a dialog a push button takes only Space; as an auto-default one it clicks on Enter
    // too (the toolkit's own handling, which dialogs use), without becoming any window's default.
    button->setAutoDefault(true);
}

QString fitted_name(const QString& name, const QFontMetrics& metrics, int width) {
    // Measuring is linear in the text: a name far longer than any line loses its middle first.
    constexpr qsizetype kept_from_each_end = 500;
    const QString near =
        name.size() <= 2 * kept_from_each_end
            ? name
            : name.left(kept_from_each_end) + QStringLiteral("…") + name.right(kept_from_each_end);
    return metrics.elidedText(near, Qt::ElideMiddle, width);
}

QPushButton* with_hand_cursor(QPushButton* button) {
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

ScrollingList scrolling_list(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("list_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* frame = new QWidget(scroll);
    frame->setObjectName(QStringLiteral("list_frame"));
    auto* rows = new QVBoxLayout(frame);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    scroll->setWidget(frame);
    // The list shows the window's background through it, where a scroll area fills its own.
    scroll->viewport()->setAutoFillBackground(false);
    frame->setAutoFillBackground(false);
    QScrollBar* bar = scroll->verticalScrollBar();
    apply_theme_sheet(bar);
    // The bar shows only once the rows are taller than the area, and it takes its width from
    // the rows' side: the rows keep their right edge by giving up the gutter it fills.
    const auto keep_right_edge = [rows, bar] {
        const int right =
            bar->maximum() > bar->minimum() ? LIST_GUTTER - LIST_BAR_WIDTH : LIST_GUTTER;
        if (rows->contentsMargins().right() != right) rows->setContentsMargins(0, 0, right, 0);
    };
    QObject::connect(bar, &QScrollBar::rangeChanged, frame, keep_right_edge);
    keep_right_edge();
    return {scroll, frame, rows};
}

}  // namespace orvanta
