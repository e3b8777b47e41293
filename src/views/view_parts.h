// The pieces that several views build alike: named, styled labels and buttons, and the list area
// that scrolls under a view's fixed header while the actions below it stay in view.
#pragma once

#include <QString>

class QFontMetrics;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace orvanta {

// A label that shows `text` as it is, never as markup (it may hold a text from outside), with
// the object name tests find it by, in the named style (none: the view's own text colour).
QLabel* plain_label(const QString& text, const QString& style, QWidget* parent, const char* name);

// A push button with the object name tests find it by, in the named style; a screen reader
// reads its text, and Enter presses it as Space does (see answer_enter).
QPushButton* styled_button(const QString& text, const QString& style, QWidget* parent,
                           const char* name);

// Makes Enter and the keypad's Enter press `button` while it has the focus, as on Windows and
// in GTK; every push button of the views gets this. A field's Enter stays the field's own.
void answer_enter(QPushButton* button);

// `name` (an outside text of any length), cut in its middle with "…" so that it is at most
// `width` wide in `metrics`: a question that names a host shows both its ends.
QString fitted_name(const QString& name, const QFontMetrics& metrics, int width);

// `button`, now showing the pointing-hand cursor (the dashboard's buttons do).
QPushButton* with_hand_cursor(QPushButton* button);

// The scroll bar of a list, and the gutter at the list area's right that holds it with a gap.
// The gutter is kept free whether or not the bar shows, so the rows' right edge never moves;
// a view gives its list the gutter out of its right padding, where the bar then sits.
inline constexpr int LIST_BAR_WIDTH = 8;
inline constexpr int LIST_GUTTER = LIST_BAR_WIDTH + 6;

// A vertical list of rows that scrolls, never sideways, when the rows are taller than the room
// the view gives it. Tab moves between the rows' own widgets, not onto the list area.
struct ScrollingList {
    QScrollArea* area;  // "list_scroll", to be placed in the view's layout
    QWidget* frame;     // "list_frame", the rows' parent
    QVBoxLayout* rows;  // the rows, top to bottom, with no spacing; its margins keep the gutter
};
ScrollingList scrolling_list(QWidget* parent);

}  // namespace orvanta
