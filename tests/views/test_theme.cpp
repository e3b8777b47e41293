/*
 * Draws real themed widgets into images and compares pixels, so a change of look shows as a failed
 * test. initTestCase registers the theme on the application first, since the later slots draw with
 * it. Most tests compare two renderings made in the same run, so no reference pictures are stored;
 * the tooltip test checks theme and palette colours instead. Button tests go through ButtonWindow,
 * which shows a button and brings it into a state before it is grabbed. Slots ending in _data
 * supply the rows that the slot of the same name reads with QFETCH.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOption>
#include <QTest>
#include <memory>

#include "views/borrowed_look_button.h"
#include "views/theme.h"
#include "views/view_parts.h"

using namespace orvanta;

namespace {

bool drawn_by_style_sheet(const QWidget* widget) {
    // The class is private to Qt, hence the check by name. Qt gives a widget this style when a
    // sheet on it, an ancestor or the application applies.
    return widget->style()->inherits("QStyleSheetStyle");
}

enum class ButtonState { normal, hover, pressed, focus, disabled };

// A window holding one button in `state`: by default a compact "✕" one, as a dashboard row
// shows it.
struct ButtonWindow {
    // Owns the button too, once the constructor has made it a child.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QPushButton* button = nullptr;

    ButtonWindow(QPushButton* made, ButtonState state, bool compact = true) : button(made) {
        window->resize(compact ? 80 : 260, 60);
        // Away from where a hovered button left the pointer: hover is drawn unlike focus.
        window->move(state == ButtonState::hover ? QPoint(0, 0) : QPoint(200, 200));
        button->setParent(window.get());
        if (compact) {
            button->setProperty("orvantaCompact", true);
            // With an M 10 pixels wide this gives 34. It is measured after the button has its
            // parent and compact property, so both sides of a comparison are measured alike.
            button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("MMM")) +
                                  4);
        }
        // An activated window may hand focus to its only button, which would put the focus look
        // into the other states' pictures.
        if (state != ButtonState::focus) button->setFocusPolicy(Qt::NoFocus);
        auto* layout = new QHBoxLayout(window.get());
        layout->addWidget(button, 0, Qt::AlignTop);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (state != ButtonState::hover) QVERIFY(!button->underMouse());
        switch (state) {
            case ButtonState::normal:
                break;
            case ButtonState::hover:
                // Starts in the layout's margin, outside the button, so that the next move really
                // enters it.
                QTest::mouseMove(window.get(), QPoint(1, 1));
                QTest::mouseMove(button, button->rect().center());
                QTRY_VERIFY(button->underMouse());
                break;
            case ButtonState::pressed:
                // Gives the pressed look without a mouse event, so no hover is mixed in and no
                // click is emitted.
                button->setDown(true);
                break;
            case ButtonState::focus:
                // A widget has focus only while its window is active. The Tab reason marks the
                // focus as coming from the keyboard, which styles may draw differently.
                window->activateWindow();
                button->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY(button->hasFocus());
                break;
            case ButtonState::disabled:
                button->setEnabled(false);
                break;
        }
        // Lets pending state changes and repaints be handled before the caller grabs the picture.
        QCoreApplication::processEvents();
    }
};

// Grabs the button alone, at its full-text size. The image outlives the window, which is destroyed
// on return, so each call starts from a fresh button.
QImage button_in(const QString& style, ButtonState state) {
    const ButtonWindow shown(
        styled_button(QStringLiteral("Sincronizar todo ahora"), style, nullptr, "b"), state, false);
    return shown.button->grab().toImage();
}

void add_every_named_style() {
    QTest::addColumn<QString>("style");
    // Six colours times two kinds make 12 rows, from "primary" to "warning-outline".
    for (const char* colour : {"primary", "secondary", "info", "success", "danger", "warning"}) {
        for (const char* kind : {"", "-outline"}) {
            const QString style = QLatin1String(colour) + QLatin1String(kind);
            QTest::newRow(qPrintable(style)) << style;
        }
    }
}

}  // namespace

class TestTheme : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { register_theme(*qApp); }

    void a_borrowed_look_is_drawn_and_sized_like_its_look_data() {
        QTest::addColumn<ButtonState>("state");
        QTest::newRow("normal") << ButtonState::normal;
        QTest::newRow("hover") << ButtonState::hover;
        QTest::newRow("pressed") << ButtonState::pressed;
        QTest::newRow("focus") << ButtonState::focus;
        QTest::newRow("disabled") << ButtonState::disabled;
    }
    void a_borrowed_look_is_drawn_and_sized_like_its_look() {
        QFETCH(ButtonState, state);
        const QString text = QStringLiteral("✕");
        const QString style = QStringLiteral("danger-outline");
        // Never shown, and declared before the borrowing button so that it is destroyed after it.
        std::unique_ptr<QPushButton> look(styled_button(text, style, nullptr, "look"));
        look->setProperty("orvantaCompact", true);

        const ButtonWindow with_sheet(styled_button(text, style, nullptr, "b"), state);
        const QImage expected = with_sheet.window->grab().toImage();
        // Hidden so that it cannot cover the second window or keep its focus, but still alive
        // because its sizes are compared below.
        with_sheet.window->hide();
        const ButtonWindow borrowing(new BorrowedLookButton(look.get(), nullptr), state);
        const QImage drawn = borrowing.window->grab().toImage();

        QCOMPARE(borrowing.button->sizeHint(), with_sheet.button->sizeHint());
        QCOMPARE(borrowing.button->size(), with_sheet.button->size());
        QVERIFY2(drawn == expected, "the borrowing button is drawn differently");
        // Equal pictures are not enough: the borrowing button must get there without the style
        // sheet style.
        QVERIFY(!drawn_by_style_sheet(borrowing.button));
        QCOMPARE(style_of(borrowing.button), style);
        QCOMPARE(borrowing.button->text(), text);
    }

    void every_named_style_has_the_disabled_look_data() { add_every_named_style(); }
    void every_named_style_has_the_disabled_look() {
        QFETCH(QString, style);
        const QImage enabled = button_in(style, ButtonState::normal);
        const QImage disabled = button_in(style, ButtonState::disabled);
        QVERIFY2(disabled != enabled, "a disabled button looks enabled");
        // One muted, unfilled look for every style: the plain button's.
        QVERIFY2(disabled == button_in(QString(), ButtonState::disabled),
                 "a disabled button keeps its style's look");
    }

    void focus_is_a_ring_never_a_fill_data() { add_every_named_style(); }
    void focus_is_a_ring_never_a_fill() {
        QFETCH(QString, style);
        const QImage plain = button_in(style, ButtonState::normal);
        const QImage focused = button_in(style, ButtonState::focus);
        QVERIFY2(focused != plain, "focus does not show");
        QVERIFY2(focused != button_in(style, ButtonState::pressed), "focus looks pressed");
        QVERIFY2(focused != button_in(style, ButtonState::hover), "focus looks hovered");
        // Inside the ring, between the border and the text, the button is filled as when plain.
        const QPoint inside(6, plain.height() / 2);
        QCOMPARE(QColor(focused.pixel(inside)), QColor(plain.pixel(inside)));
    }

    void only_the_widgets_that_need_a_sheet_are_drawn_by_the_style_sheet_style() {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        const ScrollingList list = scrolling_list(&window);
        layout->addWidget(list.area);
        auto* row = new QWidget(list.frame);
        auto* row_layout = new QHBoxLayout(row);
        auto* label = plain_label(QStringLiteral("a.orvanta.test"), QStringLiteral("danger"), row,
                                  "status_label");
        auto* button =
            styled_button(QStringLiteral("Sincronizar"), QStringLiteral("primary"), row, "b");
        row_layout->addWidget(label);
        row_layout->addWidget(button);
        list.rows->addWidget(row);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // An application-wide sheet would put every widget under the style sheet style.
        QVERIFY(qApp->styleSheet().isEmpty());
        for (const QWidget* plain :
             {static_cast<QWidget*>(&window), list.frame, row, static_cast<QWidget*>(label)}) {
            QVERIFY2(!drawn_by_style_sheet(plain), qPrintable(plain->metaObject()->className()));
        }
        QVERIFY(drawn_by_style_sheet(button));
        QVERIFY(drawn_by_style_sheet(list.area->verticalScrollBar()));
    }

    void a_context_menu_is_drawn_like_the_tray_menu_data() {
        QTest::addColumn<bool>("of_a_field");
        QTest::newRow("a field's") << true;
        QTest::newRow("a scroll bar's") << false;
    }
    void a_context_menu_is_drawn_like_the_tray_menu() {
        QFETCH(bool, of_a_field);
        // Both make their context menus as children of their own.
        QLineEdit field;
        QScrollBar bar(Qt::Vertical);
        QWidget* owner = of_a_field ? static_cast<QWidget*>(&field) : &bar;
        // Only the owner gets the sheet; the context menu has to inherit it as a child.
        apply_theme_sheet(owner);
        // Declared after both owners, so it is deleted first and leaves its parent's child list,
        // which avoids a second delete.
        std::unique_ptr<QMenu> context(new QMenu(owner));
        if (of_a_field) {
            context.reset(field.createStandardContextMenu());
        } else {
            // A scroll bar builds its menu inside its event handler and offers no call that
            // returns it, so similar entries are added by hand.
            context->addAction(QStringLiteral("Desplazar aquí"));
            context->addSeparator();
            context->addAction(QStringLiteral("Arriba"));
        }
        QMenu menu;
        apply_theme_sheet(&menu);
        // Both menus share the same actions, without a change of ownership, so text, shortcuts and
        // enabled state match and only styling can differ.
        for (QAction* action : context->actions()) menu.addAction(action);
        QCOMPARE(context->sizeHint(), menu.sizeHint());
        QVERIFY2(context->grab().toImage() == menu.grab().toImage(),
                 "the context menu is drawn differently");
    }

    void a_tooltip_is_framed_in_the_border_colour() {
        // RGB32 pixels read back as opaque, as QColor::rgb() does, so the two can be compared
        // directly.
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        QStyleOption option;
        option.rect = image.rect();
        option.palette = qApp->palette();
        QPainter painter(&image);
        qApp->style()->drawPrimitive(QStyle::PE_PanelTipLabel, &option, &painter, nullptr);
        painter.end();
        // In a 40 by 20 image the last column is 39 and the last row 19. The points cover two
        // corners, the right edge and the bottom edge, so a rounded corner would fail.
        for (const QPoint edge : {QPoint(0, 0), QPoint(39, 10), QPoint(20, 19), QPoint(0, 19)}) {
            QCOMPARE(image.pixel(edge), theme_border_colour().rgb());
        }
        QCOMPARE(image.pixel(20, 10), qApp->palette().color(QPalette::ToolTipBase).rgb());
    }
};

// Creates the QApplication before running the slots, so qApp is valid in initTestCase.
QTEST_MAIN(TestTheme)
#include "test_theme.moc"
