// The look every screen shares: the "orvanta" theme with its dark variant, the named styles, the
// three fonts and the brand header. Views colour widgets only through style names (apply_style),
// never with colours of their own. Only the widgets that need a style sheet to look right
// (buttons, fields, menus, scroll bars) get one, each its own small one: a style sheet set on the
// application, or on a parent, would have the style-sheet style polish every widget under it.
// Labels get the colour of their name through their palette.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

namespace orvanta {

inline constexpr const char* THEME_BASE_NAME = "orvanta";
inline constexpr const char* THEME_NAME = "orvanta-dark";

// The dynamic property that carries a widget's style name; the style sheet selects on it.
inline constexpr const char* STYLE_PROPERTY = "orvantaStyle";

// The space between the window's edge and every view's content.
inline constexpr int VIEW_PADDING = 28;
// The width left for a view's content in the fixed 440-pixel window.
inline constexpr int VIEW_CONTENT_WIDTH = 440 - 2 * VIEW_PADDING;

struct ThemeColours {
    QColor primary{"#8b5cf6"};
    QColor info{"#22d3ee"};
    QColor success{"#34d399"};
    QColor danger{"#f87171"};
    QColor warning{"#fbbf24"};
    QColor neutral{"#8d94a6"};
    QColor background{"#0a0c12"};
    QColor foreground{"#eef0f4"};
};

const ThemeColours& theme_colours();

// The colour of a style name: its colour part ("danger-outline" -> danger; "secondary" ->
// the muted neutral). Unknown names give the foreground.
QColor style_colour(const QString& style);

// The colour of fields' and menus' borders and of the scroll bar's handle.
QColor theme_border_colour();

// The style and the palette (dark background and foreground). Call before the first window
// exists.
void register_theme(QApplication& app);

// Gives `widget` a named style ("primary", "danger-outline", "success-round-toggle", …); a
// button gets the style sheet of its style.
void apply_style(QWidget* widget, const QString& style);

// Gives a field, a menu, a scroll bar or the tray balloon its style sheet; any other widget gets
// the buttons' rules, for the buttons a toolkit dialog makes inside it.
void apply_theme_sheet(QWidget* widget);
QString style_of(const QWidget* widget);

QFont FONT_TITLE();
QFont FONT_MONO_BRAND();
QFont FONT_MONO();

// A row of two labels, ">_" in `info` and " Orvanta", both in FONT_MONO_BRAND, side by side with
// no spacing. Made inside `parent` and returned unplaced.
QWidget* brand_header(QWidget* parent);

}  // namespace orvanta
