// A label that wraps its text at a fixed width: a word longer than the width (an error page's
// URL, a run of characters without spaces) breaks anywhere instead of running out of the label,
// and the label grows in height to hold every line. Its text is plain text, shown up to
// MAX_SHOWN_CHARACTERS (outside_text.h) and, when asked, up to a number of lines; a text cut
// there ends in "…", and the tooltip holds it whole (up to MAX_TOOLTIP_CHARACTERS), followed by
// the note, if one was given.
#pragma once

#include <QLabel>
#include <QTextLayout>

namespace orvanta {

class WrappingLabel : public QLabel {
    Q_OBJECT

  public:
    // `max_lines` 0 means as many lines as the text needs.
    WrappingLabel(const QString& text, int wrap_width, QWidget* parent = nullptr,
                  int max_lines = 0);

    // Shows `text`, cut as said above, followed by `tail`, which the character limit never cuts
    // (the time after a service's text); a line limit cuts whatever is shown. Use this, not
    // QLabel::setText: the text is laid out here, once per change, and the layout is told
    // that the height changed.
    void set_text(const QString& text, const QString& tail = QString());
    // Plain text that the tooltip shows after the text (or alone, when the text is not cut):
    // more about the text than the label has room for.
    void set_tooltip_note(const QString& note);

    // The width is fixed, so the height is known without asking for a width; as the minimum
    // size too, it keeps layouts from ever cutting a line off.
    int text_height() const { return _height; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Lays `shown` out at the wrap width; returns the number of lines.
    int _lay_out(const QString& shown);
    void _refresh();
    void _update_tooltip();

    int _wrap_width;
    int _max_lines;
    QString _text;
    QString _tail;
    QString _note;
    bool _cut = false;
    QTextLayout _layout;
    int _height = 0;
};

}  // namespace orvanta
