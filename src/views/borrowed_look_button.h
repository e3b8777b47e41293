// A button drawn and measured by another button, `look`, which has the same text and named style
// and carries the style sheet; `look` is never shown. A list of many rows then parses and keeps
// the sheet of its buttons once, not once per row, and its buttons are not polished by the
// style-sheet style. Clicks, focus, hover and accessibility are this button's own.
#pragma once

#include <QPointer>
#include <QPushButton>

namespace orvanta {

class BorrowedLookButton : public QPushButton {
  public:
    BorrowedLookButton(QPushButton* look, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPointer<QPushButton> _look;
};

}  // namespace orvanta
