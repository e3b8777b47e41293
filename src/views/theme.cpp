#include "views/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <QWidget>

#include "views/theme_style.h"
#include "views/view_parts.h"

namespace orvanta {
namespace {

QString css(const QColor& colour) {
    return colour.name(QColor::HexRgb);
}

QString css_alpha(const QColor& colour, int alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(alpha);
}

// The colours a style name can take, by name. "secondary" has no token: it is the theme's muted
// neutral.
struct NamedColour {
    const char* name;
    QColor colour;
};

std::vector<NamedColour> named_colours() {
    const ThemeColours& c = theme_colours();
    return {{"primary", c.primary}, {"secondary", c.neutral}, {"info", c.info},
            {"success", c.success}, {"danger", c.danger},     {"warning", c.warning}};
}

// A disabled button of any style is drawn alike, muted and unfilled. The rule has to come after
// the style's own: both select on the button and one more thing, so the later one wins.
QString disabled_button_rules(const QString& selector) {
    const ThemeColours& c = theme_colours();
    return QStringLiteral("%1:disabled { color: %2; border-color: %3; background: transparent; }\n")
        .arg(selector, css(c.neutral.darker(150)), css(theme_border_colour()));
}

// Focus shows as a ring (the foreground on a filled button, a thicker border of the style's
// colour on an outline one), never as a fill: a filled outline button reads as pressed.
QString filled_button_rules(const NamedColour& named) {
    const ThemeColours& c = theme_colours();
    const QString selector =
        QStringLiteral("QPushButton[%1=\"%2\"]").arg(STYLE_PROPERTY, named.name);
    return QStringLiteral(
               "%1 { background: %2; color: %3; border: 1px solid %2; }\n"
               "%1:hover { background: %4; border-color: %4; }\n"
               "%1:pressed { background: %5; border-color: %5; }\n"
               "%1:focus { border-color: %6; }\n")
               .arg(selector, css(named.colour), css(c.foreground), css(named.colour.lighter(115)),
                    css(named.colour.darker(120)), css(c.foreground)) +
           disabled_button_rules(selector);
}

QString outline_button_rules(const NamedColour& named) {
    const QString selector =
        QStringLiteral("QPushButton[%1=\"%2-outline\"]").arg(STYLE_PROPERTY, named.name);
    return QStringLiteral(
               "%1 { background: transparent; color: %2; border: 1px solid %2; }\n"
               "%1:hover { background: %3; }\n"
               "%1:pressed { background: %4; }\n"
               "%1:focus { border-width: 2px; padding: 5px 13px; }\n")
               .arg(selector, css(named.colour), css_alpha(named.colour, 40),
                    css_alpha(named.colour, 80)) +
           disabled_button_rules(selector);
}

// The rules of the named style `style` of a button ("primary", "danger-outline"); none for a name
// without a colour.
QString named_button_rules(const QString& style) {
    for (const NamedColour& named : named_colours()) {
        const QLatin1String name(named.name);
        if (style == name) return filled_button_rules(named);
        if (style == name + QLatin1String("-outline")) return outline_button_rules(named);
    }
    return {};
}

QColor field_colour() {
    return theme_colours().background.lighter(170);
}

QString button_rules() {
    const ThemeColours& c = theme_colours();
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px 14px; "
               "border: 1px solid %3; }\n"
               "QPushButton:disabled { color: %4; border-color: %5; background: transparent; }\n"
               "QPushButton[orvantaCompact=\"true\"] { padding-left: 0; padding-right: 0; }\n")
        .arg(css(c.background), css(c.foreground), css(c.neutral), css(c.neutral.darker(150)),
             css(theme_border_colour()));
}

QString field_rules() {
    const ThemeColours& c = theme_colours();
    return QStringLiteral(
               "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; "
               "lineedit-password-character: 8226; "
               "padding: 6px 8px; selection-background-color: %4; }\n"
               "QLineEdit:focus { border-color: %4; }\n")
        .arg(css(field_colour()), css(c.foreground), css(theme_border_colour()), css(c.primary));
}

QString menu_rules() {
    const ThemeColours& c = theme_colours();
    return QStringLiteral(
               "QMenu { background: %1; color: %2; border: 1px solid %3; }\n"
               "QMenu::item:selected { background: %4; }\n")
        .arg(css(field_colour()), css(c.foreground), css(theme_border_colour()), css(c.primary));
}

// The toolkit's tray balloon gives itself a light palette of its own; its close button is a
// button like the program's.
QString balloon_rules() {
    const ThemeColours& c = theme_colours();
    return QStringLiteral(
               "QBalloonTip { background: %1; color: %2; }\n"
               "QBalloonTip QLabel { color: %2; }\n")
               .arg(css(c.background), css(c.foreground)) +
           button_rules();
}

QString scroll_bar_rules() {
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: %2px; }\n"
               "QScrollBar::handle:vertical { background: %1; border-radius: 4px; "
               "min-height: 24px; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }\n")
        .arg(css(theme_border_colour()))
        .arg(LIST_BAR_WIDTH);
}

// A button's sheet, built once per style name: buttons are many, their styles few.
const QString& button_sheet(const QString& style) {
    static QHash<QString, QString> sheets;
    auto found = sheets.find(style);
    if (found == sheets.end()) {
        // A compact button keeps no side padding when focused either.
        found =
            sheets.insert(style, button_rules() + named_button_rules(style) +
                                     QStringLiteral("QPushButton[orvantaCompact=\"true\"]:focus "
                                                    "{ padding-left: 0; padding-right: 0; }\n"));
    }
    return *found;
}

QPalette dark_palette() {
    const ThemeColours& c = theme_colours();
    QPalette palette;
    palette.setColor(QPalette::Window, c.background);
    palette.setColor(QPalette::WindowText, c.foreground);
    palette.setColor(QPalette::Base, field_colour());
    palette.setColor(QPalette::AlternateBase, c.background.lighter(140));
    palette.setColor(QPalette::Text, c.foreground);
    palette.setColor(QPalette::Button, c.background.lighter(140));
    palette.setColor(QPalette::ButtonText, c.foreground);
    palette.setColor(QPalette::Highlight, c.primary);
    palette.setColor(QPalette::HighlightedText, c.foreground);
    palette.setColor(QPalette::PlaceholderText, c.neutral);
    palette.setColor(QPalette::ToolTipBase, field_colour());
    palette.setColor(QPalette::ToolTipText, c.foreground);
    palette.setColor(QPalette::Link, c.info);
    return palette;
}

QFont font(const char* family, int points, bool bold, QFont::StyleHint fallback) {
    QFont f(QString::fromLatin1(family), points, bold ? QFont::Bold : QFont::Normal);
    f.setStyleHint(fallback);
    return f;
}

}  // namespace

const ThemeColours& theme_colours() {
    static const ThemeColours colours;
    return colours;
}

QColor style_colour(const QString& style) {
    const QString colour_name = style.section(QLatin1Char('-'), 0, 0);
    for (const NamedColour& named : named_colours()) {
        if (colour_name == QLatin1String(named.name)) return named.colour;
    }
    return theme_colours().foreground;
}

QColor theme_border_colour() {
    return theme_colours().neutral.darker(200);
}

void register_theme(QApplication& app) {
    app.setStyle(new ThemeStyle);
    app.setPalette(dark_palette());
    QToolTip::setPalette(dark_palette());
    app.setProperty("orvantaTheme", QString::fromLatin1(THEME_NAME));
}

void apply_style(QWidget* widget, const QString& style) {
    auto* button = qobject_cast<QPushButton*>(widget);
    // A button without a sheet yet needs one even in the style it has: the buttons' own rules.
    const bool has_sheet = button == nullptr || !button->styleSheet().isEmpty();
    if (style_of(widget) == style && has_sheet) return;
    widget->setProperty(STYLE_PROPERTY, style);
    // A label has no style sheet: its colour goes into its palette, so a row's status changing
    // colour costs no unpolish and polish.
    if (qobject_cast<QLabel*>(widget) != nullptr) {
        QPalette palette = widget->palette();
        palette.setColor(widget->foregroundRole(), style_colour(style));
        widget->setPalette(palette);
        return;
    }
    // A button's sheet is its own, so only it is polished by the style-sheet style; setting a new
    // one polishes it again if it is already on screen.
    if (button != nullptr) button->setStyleSheet(button_sheet(style));
}

void apply_theme_sheet(QWidget* widget) {
    if (qobject_cast<QLineEdit*>(widget) != nullptr) {
        // A field's context menu is its child and takes its rules from the field's sheet.
        widget->setStyleSheet(field_rules() + menu_rules());
    } else if (qobject_cast<QMenu*>(widget) != nullptr) {
        widget->setStyleSheet(menu_rules());
    } else if (qobject_cast<QScrollBar*>(widget) != nullptr) {
        // So is a scroll bar's.
        widget->setStyleSheet(scroll_bar_rules() + menu_rules());
    } else if (widget->inherits("QBalloonTip")) {
        widget->setStyleSheet(balloon_rules());
    } else if (qobject_cast<QPushButton*>(widget) != nullptr) {
        widget->setStyleSheet(button_sheet(style_of(widget)));
    } else {
        widget->setStyleSheet(button_rules());
    }
}

QString style_of(const QWidget* widget) {
    return widget->property(STYLE_PROPERTY).toString();
}

QFont FONT_TITLE() {
    return font("Segoe UI", 14, true, QFont::SansSerif);
}
QFont FONT_MONO_BRAND() {
    return font("Consolas", 17, true, QFont::Monospace);
}
QFont FONT_MONO() {
    return font("Consolas", 10, false, QFont::Monospace);
}

QWidget* brand_header(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("brand_header"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* prompt = new QLabel(QStringLiteral(">_"), row);
    prompt->setFont(FONT_MONO_BRAND());
    apply_style(prompt, QStringLiteral("info"));
    auto* name = new QLabel(QStringLiteral(" Orvanta"), row);
    name->setFont(FONT_MONO_BRAND());
    layout->addWidget(prompt);
    layout->addWidget(name);
    layout->addStretch(1);
    return row;
}

}  // namespace orvanta
