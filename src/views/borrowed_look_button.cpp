/*
 * Measures and paints this button through the look button's style, while the option handed to that
 * style describes this button. Once look is destroyed, plain QPushButton behaviour takes over.
 */
#include "views/borrowed_look_button.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "views/theme.h"
#include "views/view_parts.h"

namespace orvanta {

BorrowedLookButton::BorrowedLookButton(QPushButton* look, QWidget* parent)
    : QPushButton(look->text(), parent), _look(look) {
    // The name only, no sheet: apply_style would give this button a sheet of its own.
    setProperty(STYLE_PROPERTY, style_of(look));
    answer_enter(this);
}

QSize BorrowedLookButton::sizeHint() const {
    return _look ? _look->sizeHint() : QPushButton::sizeHint();
}

QSize BorrowedLookButton::minimumSizeHint() const {
    return _look ? _look->minimumSizeHint() : QPushButton::minimumSizeHint();
}

void BorrowedLookButton::paintEvent(QPaintEvent* event) {
    if (!_look) {
        QPushButton::paintEvent(event);
        return;
    }
    _look->ensurePolished();
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter painter(this);
    // The option holds this button's rectangle, text and state, so hover and press show here
    // although look supplies the sheet.
    _look->style()->drawControl(QStyle::CE_PushButton, &option, &painter, _look);
}

}  // namespace orvanta
