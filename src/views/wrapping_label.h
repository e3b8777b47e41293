// A label that wraps its text at a fixed width and never cuts it: a word longer than the width
// (an error page's URL, a run of characters without spaces) breaks anywhere instead of running
// out of the label. The label grows in height to hold every line.
#pragma once

#include <QLabel>

namespace orvanta {

class WrappingLabel : public QLabel {
    Q_OBJECT

  public:
    WrappingLabel(const QString& text, int wrap_width, QWidget* parent = nullptr);

    // QLabel::setText does not tell the layout that the height for the fixed width changed.
    void set_text(const QString& text);

    // The width is fixed, so the height is known without asking for a width; as the minimum
    // size too, it keeps layouts from ever cutting a line off.
    int text_height() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int _wrap_width;
    // Layouts ask for the size often; the text is laid out again only when it or the font
    // changed.
    mutable QString _measured_text;
    mutable QFont _measured_font;
    mutable int _measured_height = -1;
};

}  // namespace orvanta
