// A one-line plain-text label for a name that may be longer than the room it gets (a host name
// of sixty characters in a 440-pixel window): it shows as much as fits, cutting out the middle
// ("abc…xyz"), and keeps the whole text in its accessible name and its tooltip (there up to
// MAX_TOOLTIP_CHARACTERS). It asks the
// layout for its full width but can shrink to almost nothing, so the controls beside it always
// stay in view.
#pragma once

#include <QLabel>

namespace orvanta {

class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    // The first `fixed_head` and the last `fixed_tail` characters are our own words around an
    // outside text ("Hay una versión nueva (" … ")."): the cut is made in what lies between
    // them, as long as they fit at all.
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr, qsizetype fixed_head = 0,
                         qsizetype fixed_tail = 0);

    // What is painted at the current width (the whole text until a layout has sized the label);
    // text() stays the whole name.
    QString shown_text() const;
    bool is_elided() const { return shown_text() != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _elide();
    // Cuts again when the width changed since the last cut; a hidden label gets no resize
    // events, so what it shows is brought up to date when it is painted or asked.
    void _elide_if_stale() const;
    // The width of the whole text and of the fixed head and tail in the current font, measured
    // once per font: layouts ask for the size hint many times, and every row of a long list has
    // one of these labels.
    int _whole_width() const;
    int _fixed_width() const;

    QString _head;
    // The part that may be cut, with its middle already dropped when it is far longer than any
    // window: eliding a megabyte of text would measure all of it at every resize.
    QString _middle;
    QString _tail;
    QString _shown;
    mutable int _whole = -1;
    mutable int _fixed = -1;
    // The contents width that _shown was cut for; -1 before the first cut.
    int _elided_at = -1;
};

}  // namespace orvanta
