#include "views/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QWidget>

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

QString filled_button_rules() {
    const ThemeColours& c = theme_colours();
    QString sheet;
    for (const NamedColour& named : named_colours()) {
        const QString selector =
            QStringLiteral("QPushButton[%1=\"%2\"]").arg(STYLE_PROPERTY, named.name);
        sheet +=
            QStringLiteral(
                "%1 { background: %2; color: %3; border: 1px solid %2; }\n"
                "%1:hover { background: %4; border-color: %4; }\n"
                "%1:pressed { background: %5; border-color: %5; }\n"
                "%1:focus { border-color: %6; }\n")
                .arg(selector, css(named.colour), css(c.foreground), css(named.colour.lighter(115)),
                     css(named.colour.darker(120)), css(c.foreground));
    }
    return sheet;
}

QString outline_button_rules() {
    QString sheet;
    for (const NamedColour& named : named_colours()) {
        const QString selector =
            QStringLiteral("QPushButton[%1=\"%2-outline\"]").arg(STYLE_PROPERTY, named.name);
        sheet += QStringLiteral(
                     "%1 { background: transparent; color: %2; border: 1px solid %2; }\n"
                     "%1:hover { background: %3; }\n"
                     "%1:pressed { background: %4; }\n"
                     "%1:focus { background: %3; border-width: 2px; padding: 5px 13px; }\n")
                     .arg(selector, css(named.colour), css_alpha(named.colour, 40),
                          css_alpha(named.colour, 80));
    }
    return sheet;
}

QString base_rules() {
    const ThemeColours& c = theme_colours();
    const QColor field = c.background.lighter(170);
    const QColor border = c.neutral.darker(200);
    return QStringLiteral(
               "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: "
               "none; }\n"
               "QPushButton { background: %1; color: %2; border-radius: 6px; padding: 6px 14px; "
               "border: 1px solid %3; }\n"
               "QPushButton:disabled { color: %4; border-color: %5; background: transparent; }\n"
               "QPushButton[orvantaCompact=\"true\"] { padding-left: 0; padding-right: 0; }\n"
               "QLineEdit { background: %6; color: %2; border: 1px solid %5; border-radius: 6px; "
               "lineedit-password-character: 8226; "
               "padding: 6px 8px; selection-background-color: %7; }\n"
               "QLineEdit:focus { border-color: %7; }\n"
               "QMenu { background: %6; color: %2; border: 1px solid %5; }\n"
               "QMenu::item:selected { background: %7; }\n"
               "QToolTip { background: %6; color: %2; border: 1px solid %5; }\n"
               // The toolkit's tray balloon gives itself a light palette of its own.
               "QBalloonTip { background: %1; color: %2; }\n"
               "QBalloonTip QLabel { color: %2; }\n"
               "QScrollBar:vertical { background: transparent; width: 8px; }\n"
               "QScrollBar::handle:vertical { background: %5; border-radius: 4px; "
               "min-height: 24px; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }\n")
        .arg(css(c.background), css(c.foreground), css(c.neutral), css(c.neutral.darker(150)),
             css(border), css(field), css(c.primary));
}

QPalette dark_palette() {
    const ThemeColours& c = theme_colours();
    QPalette palette;
    palette.setColor(QPalette::Window, c.background);
    palette.setColor(QPalette::WindowText, c.foreground);
    palette.setColor(QPalette::Base, c.background.lighter(170));
    palette.setColor(QPalette::AlternateBase, c.background.lighter(140));
    palette.setColor(QPalette::Text, c.foreground);
    palette.setColor(QPalette::Button, c.background.lighter(140));
    palette.setColor(QPalette::ButtonText, c.foreground);
    palette.setColor(QPalette::Highlight, c.primary);
    palette.setColor(QPalette::HighlightedText, c.foreground);
    palette.setColor(QPalette::PlaceholderText, c.neutral);
    palette.setColor(QPalette::ToolTipBase, c.background.lighter(170));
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

const QString& theme_style_sheet() {
    static const QString sheet = base_rules() + filled_button_rules() + outline_button_rules();
    return sheet;
}

void register_theme(QApplication& app) {
    app.setStyle(QStringLiteral("Fusion"));
    app.setPalette(dark_palette());
    app.setStyleSheet(theme_style_sheet());
    app.setProperty("orvantaTheme", QString::fromLatin1(THEME_NAME));
}

void apply_style(QWidget* widget, const QString& style) {
    if (widget->property(STYLE_PROPERTY).toString() == style) return;
    widget->setProperty(STYLE_PROPERTY, style);
    // No style sheet rule matches a label: its colour goes into its palette, so a row's status
    // changing colour costs no unpolish and polish.
    if (qobject_cast<QLabel*>(widget) != nullptr) {
        QPalette palette = widget->palette();
        palette.setColor(widget->foregroundRole(), style_colour(style));
        widget->setPalette(palette);
        return;
    }
    // A widget that has not been polished yet picks the property up when it is; one already on
    // screen needs the style sheet's selectors run again.
    if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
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
