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

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int _wrap_width;
};

}  // namespace orvanta
