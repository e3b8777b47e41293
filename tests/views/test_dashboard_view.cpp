// The dashboard driven as a user would: the rows and what they show, the switches and buttons
// reaching the model, removal and change of account with their questions, start at login, the
// update notice, a save that fails, and how everything is laid out and drawn. What the rows say,
// when the workers run and how the keyring's late tokens come back is checked without widgets in
// tests/model. The services are in memory.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <optional>

#include "base/settings.h"
#include "model/fake_update_calls.h"
#include "model/memory_services.h"
#include "state/startup.h"
#include "views/dashboard_view.h"
#include "views/elided_label.h"
#include "views/outside_text.h"
#include "views/round_toggle.h"
#include "views/theme.h"
#include "views/wrapping_label.h"

using namespace orvanta;

namespace {

// Everything a DashboardView needs, with the parts a test sets or inspects kept as members. Set
// the list, the answers and the startup state before make(), which hands them over. The fixture
// has to outlive the view: the view uses its list, callbacks and counters, and is a child of its
// window. Declaring the view after the fixture gives that order; otherwise the window would delete
// the view first and the unique_ptr would delete it again.
struct Fixture {
    FakeUpdateService service;
    // When set, answers the calls instead of `service`, with workers that call again at once.
    std::optional<ScriptedCalls> script;
    SubdomainList list;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<MemoryStartup> startup = std::make_shared<MemoryStartup>();
    std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
    int threads = 0;
    int adds = 0;
    int account_changes = 0;
    QWidget window;

    Fixture() { window.resize(440, 520); }

    // Reads `script` at the moment of the call, so a test that wants scripted answers has to
    // emplace them before make().
    DashboardServices services() {
        DashboardServices s;
        // With an hour between calls, a worker calls once on its own during a test, and any
        // further call comes from something the test did. Scripted calls repeat after 1 ms so that
        // many results arrive quickly.
        const std::chrono::milliseconds every =
            script ? std::chrono::milliseconds(1)
                   : std::chrono::milliseconds(std::chrono::hours(1));
        s.sync = std::make_shared<CallSync>(script ? script->call() : service.call(), every);
        s.tokens = std::make_shared<MemoryTokens>();
        s.storage = storage;
        s.startup = startup;
        s.clock = std::make_shared<FixedClock>();
        s.browser = browser;
        // Counts the threads the view asks for and then really starts them, so calls arrive from
        // other threads and the tests have to wait for their effects with QTRY_ checks.
        s.start_thread = [this](std::function<void()> work) {
            ++threads;
            start_detached_thread(std::move(work));
        };
        return s;
    }

    // The caller owns the view although it also has a Qt parent; deleting it takes it out of the
    // window. As a child it appears only once the window is shown, which is why both are shown
    // here.
    std::unique_ptr<DashboardView> make() {
        auto view = std::make_unique<DashboardView>(
            &window, list, [this] { ++adds; }, [this] { ++account_changes; }, services());
        view->resize(440, 520);
        view->show();
        window.show();
        return view;
    }
};

#ifdef Q_OS_WIN
// The wording depends on the platform. The literal is UTF-8, so it is read with fromUtf8 where it
// is compared.
const char* const STARTUP_SWITCH = "Iniciar automáticamente con Windows";
#else
const char* const STARTUP_SWITCH = "Iniciar automáticamente al iniciar sesión";
#endif

// Puts widgets with different parents into the window's coordinates so that their edges can be
// compared. Clipping is not considered: a row scrolled out of sight still gets a rectangle.
QRect rect_in(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// An entry that is switched off before the view sees it, for rows that must start no worker.
SubdomainEntry paused(const std::string& name, const std::string& fqdn, const std::string& token) {
    SubdomainEntry entry = SubdomainEntry::create(name, fqdn, token);
    entry.set_enabled(false);
    return entry;
}

// isHidden() tells whether the row itself was hidden, not whether it is on screen, so rows also
// count while the window is not shown or they are scrolled away.
QList<QWidget*> rows(DashboardView& view) {
    QList<QWidget*> found;
    for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("row"))) {
        if (!row->isHidden()) found.push_back(row);
    }
    return found;
}

// Finds a row by the full name in its property, not by the label, whose drawn text may be
// shortened. Gives null when no row has that name, and most callers use the result directly, so
// the row has to exist.
QWidget* row_for(DashboardView& view, const QString& fqdn) {
    for (QWidget* row : rows(view)) {
        if (row->property("fqdn").toString() == fqdn) return row;
    }
    return nullptr;
}

QLabel* status_of(DashboardView& view, const QString& fqdn) {
    QWidget* row = row_for(view, fqdn);
    return row ? row->findChild<QLabel*>(QStringLiteral("status_label")) : nullptr;
}

// Answers with a marker when there is no row, so a check that polls while the rows change fails
// with a readable text instead of following a null pointer.
QString status_text(DashboardView& view, const QString& fqdn) {
    QLabel* label = status_of(view, fqdn);
    return label ? label->text() : QStringLiteral("<no row>");
}

// The status's style name, as long as the label is drawn in that style's colour.
QString status_style(DashboardView& view, const QString& fqdn) {
    QLabel* label = status_of(view, fqdn);
    if (label == nullptr) return QStringLiteral("<no row>");
    const QString style = style_of(label);
    const QColor drawn = label->palette().color(label->foregroundRole());
    // A colour that does not fit the style gives a text that equals no style name, such as "danger
    // drawn in" and the colour found. Comparing with the plain name thus checks the style and the
    // palette at once.
    if (drawn != style_colour(style))
        return QStringLiteral("%1 drawn in %2").arg(style, drawn.name());
    return style;
}

void click_switch(DashboardView& view, const QString& fqdn) {
    auto* toggle = row_for(view, fqdn)->findChild<RoundToggle*>(QStringLiteral("enabled_switch"));
    QTest::mouseClick(toggle, Qt::LeftButton);
}

// Answers the next confirmation dialog with `button` as soon as it is open.
void answer_next_dialog(QMessageBox::StandardButton button, QString* seen_text = nullptr,
                        QString* seen_title = nullptr, QSize* seen_size = nullptr) {
    // Call this before the click that opens the dialog: the click does not return until the dialog
    // is closed, and the timer fires in the event loop that runs meanwhile. The pointers are
    // written at that time, so they have to stay valid until then. The timer has no parent and
    // goes away only after it has answered a dialog, so each call needs a dialog to follow.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, button, seen_text, seen_title, seen_size] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) continue;
            // Text, title and size are read before the click, which closes the dialog.
            if (seen_text) *seen_text = box->text();
            if (seen_title) *seen_title = box->windowTitle();
            if (seen_size) *seen_size = box->size();
            QTest::mouseClick(box->button(button), Qt::LeftButton);
            timer->stop();
            // The timer is still running its own callback here, so it must not be deleted on the
            // spot.
            timer->deleteLater();
            // Leaves at once, because the list of top-level widgets was taken before the click
            // closed one of them.
            return;
        }
    });
    timer->start();
}

}  // namespace

class TestDashboardView : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { register_theme(*qApp); }

    // Shows both states of a row: waiting for its first answer and after it. The paused entry must
    // neither call nor look as if it were about to.
    void rows_start_from_their_entries_and_only_enabled_ones_sync() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  paused("b", "b.orvanta.test", "tok-b"),
                  SubdomainEntry::create("c", "c.orvanta.test", "tok-c")};
        // Held before the view exists, so that no answer can replace "Preparando…" before it is
        // checked.
        f.service.hold();
        auto view = f.make();
        QCOMPARE(rows(*view).size(), 3);
        QCOMPARE(status_text(*view, "a.orvanta.test"), QStringLiteral("Preparando…"));
        QCOMPARE(status_style(*view, "a.orvanta.test"), QStringLiteral("secondary"));
        QCOMPARE(status_text(*view, "b.orvanta.test"), QStringLiteral("En pausa"));
        QCOMPARE(status_text(*view, "c.orvanta.test"), QStringLiteral("Preparando…"));
        QTRY_COMPARE(f.service.calls(), 2);
        QCOMPARE(f.service.calls_for("tok-a"), 1);
        QCOMPARE(f.service.calls_for("tok-c"), 1);
        f.service.release();
        QTRY_COMPARE(status_style(*view, "c.orvanta.test"), QStringLiteral("success"));
        // Checked after the other two have finished, by which time a mistaken worker for the
        // paused entry would have had its chance to call.
        QCOMPARE(f.service.calls_for("tok-b"), 0);
        auto* paused_switch =
            row_for(*view, "b.orvanta.test")->findChild<RoundToggle*>("enabled_switch");
        QVERIFY(!paused_switch->isChecked());
    }

    void workers_start_after_the_first_frame_data() {
        QTest::addColumn<bool>("shown");
        QTest::newRow("painted") << true;
        QTest::newRow("never shown") << false;
    }

    // Building the rows starts no thread, so the first frame does not wait for them; a view
    // that is never painted starts them shortly anyway, each enabled entry once.
    void workers_start_after_the_first_frame() {
        QFETCH(bool, shown);
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  paused("b", "b.orvanta.test", "tok-b"),
                  SubdomainEntry::create("c", "c.orvanta.test", "tok-c")};
        // Built without make(), which would show the view: the second row needs one that is never
        // painted.
        auto view = std::make_unique<DashboardView>(
            &f.window, f.list, [] {}, [] {}, f.services());
        if (shown) {
            view->show();
            f.window.show();
        }
        // No events have been processed since the view was built, so a thread counted here could
        // only come from building it or from show() itself.
        QCOMPARE(f.threads, 0);
        if (shown) QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QTRY_COMPARE(f.service.calls(), 2);
        // Waits on after both calls have come in. If the first frame and the delayed start each
        // started the workers, the count would reach four within this time.
        QTest::qWait(250);
        QCOMPARE(f.threads, 2);
        QCOMPARE(f.service.calls_for("tok-b"), 0);
    }

    void removing_asks_first_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    // The same click with both answers: Yes has to change the rows, the list and the storage
    // together, No none of them.
    void removing_asks_first() {
        QFETCH(bool, confirm);
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  SubdomainEntry::create("b", "b.orvanta.test", "tok-b")};
        auto view = f.make();
        QTRY_COMPARE(f.service.calls(), 2);
        QString text, title;
        answer_next_dialog(confirm ? QMessageBox::Yes : QMessageBox::No, &text, &title);
        QTest::mouseClick(
            row_for(*view, "a.orvanta.test")->findChild<QPushButton*>("remove_button"),
            Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Quitar subdominio"));
        QCOMPARE(text, QStringLiteral("¿Dejar de sincronizar a.orvanta.test?"));
        if (confirm) {
            // The row may disappear a little after the dialog closes, so this is the check that
            // waits; the list and the storage are read after it.
            QTRY_COMPARE(rows(*view).size(), 1);
            QCOMPARE(f.list.size(), size_t(1));
            QCOMPARE(f.list[0].fqdn(), std::string("b.orvanta.test"));
            // One removal means one save, and what was saved is the list without the removed
            // entry.
            QCOMPARE(f.storage->saves.size(), size_t(1));
            QCOMPARE(f.storage->saves.back().size(), size_t(1));
        } else {
            // Gives a removal that was merely delayed the time to show, since the checks below
            // would pass too early otherwise.
            QTest::qWait(50);
            QCOMPARE(rows(*view).size(), 2);
            QCOMPARE(f.list.size(), size_t(2));
            QVERIFY(f.storage->saves.empty());
        }
    }

    void enter_presses_the_focused_button_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    // Qt itself does not promise that Enter presses a button outside a dialog, so the three kinds
    // of button on the dashboard are each tried with both keys.
    void enter_presses_the_focused_button() {
        QFETCH(int, key);
        // Waits for the focus first, as the key goes to whichever widget has it. The keypad's
        // Enter is sent with the keypad modifier, as a real key press carries it.
        const auto press = [key](QPushButton* button) {
            button->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), button);
            // Sent to whatever has the focus, as a key press is.
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key),
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        };
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto view = f.make();
        // Without an active window no widget has the keyboard focus and press() would wait in
        // vain.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        // The worker's own first call has to be over with, so that the second one counted below is
        // due to the button.
        QTRY_COMPARE(f.service.calls(), 1);
        press(view->findChild<QPushButton*>("sync_all_button"));
        QTRY_COMPARE(f.service.calls(), 2);
        press(view->findChild<QPushButton*>("add_button"));
        QCOMPARE(f.adds, 1);
        // The row's button is drawn by another one; the key is its own.
        QString asked;
        answer_next_dialog(QMessageBox::No, &asked);
        press(row_for(*view, "a.orvanta.test")->findChild<QPushButton*>("remove_button"));
        QCOMPARE(asked, QStringLiteral("¿Dejar de sincronizar a.orvanta.test?"));
        QCOMPARE(f.list.size(), std::size_t(1));
    }

    // The question names a long fqdn by both its ends, cut in the middle, and the dialog stays
    // narrower than the window.
    void the_remove_question_shows_both_ends_of_a_long_name_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("200 characters") << 200;
        QTest::newRow("5000 characters") << 5000;
    }
    // The name has no place to break, so a dialog showing it in full would grow with it. Both ends
    // have to stay: the beginning tells the entries apart, the end shows the domain.
    void the_remove_question_shows_both_ends_of_a_long_name() {
        QFETCH(int, length);
        const std::string fqdn = "inicio" + std::string(length - 18, 'x') + ".orvanta.test";
        Fixture f;
        f.list = {SubdomainEntry::create("a", fqdn, "tok-a")};
        auto view = f.make();
        QString text;
        QSize size;
        answer_next_dialog(QMessageBox::No, &text, nullptr, &size);
        QTest::mouseClick(
            row_for(*view, QString::fromStdString(fqdn))->findChild<QPushButton*>("remove_button"),
            Qt::LeftButton);
        QVERIFY2(text.startsWith(QStringLiteral("¿Dejar de sincronizar inicio")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("x.orvanta.test?")), qPrintable(text));
        // Exactly one ellipsis means one cut, in the middle, with nothing missing at either end.
        QCOMPARE(text.count(QStringLiteral("…")), 1);
        // 440 is the width the fixture gives the window.
        QVERIFY2(size.width() <= 440, qPrintable(QString::number(size.width())));
        QCOMPARE(f.list.size(), std::size_t(1));
    }

    // An empty list has to be written like any other; if the save were left out, the removed entry
    // would still be in the storage.
    void removing_the_last_entry_leaves_the_empty_text_and_saves_an_empty_list() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto view = f.make();
        answer_next_dialog(QMessageBox::Yes);
        QTest::mouseClick(
            row_for(*view, "a.orvanta.test")->findChild<QPushButton*>("remove_button"),
            Qt::LeftButton);
        QTRY_VERIFY(rows(*view).isEmpty());
        auto* empty = view->findChild<QLabel*>(QStringLiteral("empty_label"));
        QVERIFY(empty != nullptr);
        QCOMPARE(empty->text(),
                 QStringLiteral("No estás sincronizando ningún subdominio todavía."));
        QCOMPARE(f.storage->saves.size(), size_t(1));
        QVERIFY(f.storage->saves.back().empty());
    }

    // The failure is shown in the view and undoes nothing: the switch, the list and the row keep
    // the new state, and the next save that works removes the message.
    void a_failed_save_is_shown_until_a_save_succeeds() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto view = f.make();
        auto* error = view->findChild<QLabel*>(QStringLiteral("save_error_label"));
        QVERIFY(error->isHidden());
        // While this holds a text, saving fails with it as the reason; reset() below lets saves
        // succeed again.
        f.storage->failure = "disco lleno";
        click_switch(*view, "a.orvanta.test");
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), QStringLiteral("No se pudo guardar la configuración: disco lleno"));
        QCOMPARE(style_of(error), QStringLiteral("danger"));
        QVERIFY(!f.list[0].enabled());  // the change stays in memory
        QCOMPARE(status_text(*view, "a.orvanta.test"), QStringLiteral("En pausa"));
        f.storage->failure.reset();
        // Switching the entry back on is simply the next change that saves, this time with
        // success.
        click_switch(*view, "a.orvanta.test");
        QVERIFY(error->isHidden());
    }

    void add_calls_back_at_once() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto view = f.make();
        QTest::mouseClick(view->findChild<QPushButton*>("add_button"), Qt::LeftButton);
        QCOMPARE(f.adds, 1);
    }

    void change_account_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    // With Yes the view clears the storage and calls back once each; with No it does neither. The
    // dialog blocks the click, so the counters can be read directly afterwards.
    void change_account() {
        QFETCH(bool, confirm);
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto view = f.make();
        QTRY_COMPARE(f.service.calls(), 1);
        QString text, title;
        answer_next_dialog(confirm ? QMessageBox::Yes : QMessageBox::No, &text, &title);
        QTest::mouseClick(view->findChild<QPushButton*>("change_account_button"), Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Cambiar de cuenta"));
        QCOMPARE(text,
                 QStringLiteral("¿Dejar de sincronizar todo y volver a la pantalla de login?"));
        QCOMPARE(f.storage->clears, confirm ? 1 : 0);
        QCOMPARE(f.account_changes, confirm ? 1 : 0);
        QCOMPARE(f.list.size(), size_t(1));  // the main window empties the list, not the view
    }

    void the_startup_switch_shows_and_sets_the_registration_data() {
        QTest::addColumn<bool>("initially");
        QTest::addColumn<bool>("fails");
        QTest::newRow("off, turned on") << false << false;
        QTest::newRow("on, turned off") << true << false;
        QTest::newRow("off, turning on fails") << false << true;
    }
    // The switch is compared with the registration in memory before and after one click, including
    // a registration that refuses the change.
    void the_startup_switch_shows_and_sets_the_registration() {
        QFETCH(bool, initially);
        QFETCH(bool, fails);
        Fixture f;
        f.startup->enabled = initially;
        f.startup->fails = fails;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto view = f.make();
        auto* toggle = view->findChild<RoundToggle*>(QStringLiteral("startup_switch"));
        QCOMPARE(toggle->text(), QString::fromUtf8(STARTUP_SWITCH));
        QCOMPARE(toggle->isChecked(), initially);
        QTest::mouseClick(toggle, Qt::LeftButton);
        // One click asks for one change, to the opposite of the initial state; a repeated request
        // would make the vector longer.
        QCOMPARE(f.startup->sets, std::vector<bool>{!initially});
        QCOMPARE(toggle->isChecked(), !initially);  // stays where the user put it
        // In the failing row the switch shows on while the registration is still off: the two are
        // allowed to differ then.
        QCOMPARE(f.startup->enabled, fails ? initially : !initially);
    }

    // The second announcement must change nothing, neither the version shown nor the address that
    // the button opens.
    void the_update_notice_is_shown_once() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto view = f.make();
        auto* frame = view->findChild<QWidget*>(QStringLiteral("update_frame"));
        QVERIFY(frame->isHidden());
        // The space at the end belongs to the case: the version is shown as it was given, hence
        // "(1.3.0 )" below.
        view->show_update_banner(QStringLiteral("1.3.0 "), QStringLiteral("http://x/download"));
        view->show_update_banner(QStringLiteral("9.9"), QStringLiteral("http://x/other"));
        QVERIFY(!frame->isHidden());
        const auto labels = frame->findChildren<QLabel*>(QStringLiteral("update_label"));
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0]->text(), QStringLiteral("Hay una versión nueva (1.3.0 )."));
        QCOMPARE(style_of(labels[0]), QStringLiteral("warning"));
        auto* download = frame->findChild<QPushButton*>(QStringLiteral("download_button"));
        QCOMPARE(download->text(), QStringLiteral("Descargar →"));
        QTest::mouseClick(download, Qt::LeftButton);
        // A second click opens the same address again, so the button is not used up by the first.
        QTest::mouseClick(download, Qt::LeftButton);
        QCOMPARE(f.browser->opened,
                 (std::vector<QString>{"http://x/download", "http://x/download"}));
        // The notice sits right above the subtitle.
        auto* subtitle = view->findChild<QLabel*>(QStringLiteral("subtitle_label"));
        QTRY_VERIFY(frame->geometry().bottom() < subtitle->geometry().top());
    }

    // The name's width is measured once per font: a new font (the theme's, given after the
    // label is made) is measured again, for the layout and for the cut alike.
    void a_name_is_measured_again_in_a_new_font() {
        QWidget window;
        auto* name = new ElidedLabel(QStringLiteral("equipo-de-la-oficina.orvanta.test"), &window);
        const int narrow = name->sizeHint().width();
        QFont bigger = name->font();
        bigger.setPointSize(bigger.pointSize() * 2);
        name->setFont(bigger);
        // Doubling the point size rarely doubles the width exactly, so half as much again is
        // enough to prove a new measurement.
        QVERIFY(name->sizeHint().width() > narrow * 3 / 2);
        // Wide enough for the name in the old font and too narrow in the new one: a label that
        // kept the old width would draw it uncut here.
        name->resize(narrow + 10, name->sizeHint().height());
        QVERIFY(name->is_elided());
    }

    // The window is 440 pixels wide: a long name gives way, the row's controls never do.
    void a_long_fqdn_is_elided_and_its_controls_stay_in_view_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("short") << 20;
        QTest::newRow("45") << 45;
        QTest::newRow("60") << 60;
        QTest::newRow("longest host name") << 253;
        QTest::newRow("hand-edited file") << 100000;
    }
    // Follows one name from a length that fits to one that no window could show. The label keeps
    // the full text for text() and for screen readers, and only what it draws is cut.
    void a_long_fqdn_is_elided_and_its_controls_stay_in_view() {
        QFETCH(int, length);
        Fixture f;
        const std::string suffix = ".orvanta.test";
        std::string fqdn = "inicio-";
        // Room is kept for "-fin" (4) and the suffix (13). For 45 the loop stops at 28 characters,
        // and 28 + 17 = 45. For 20 it adds nothing, giving "inicio--fin.orvanta.test" with 24
        // characters.
        while (fqdn.size() + suffix.size() + 4 < static_cast<std::size_t>(length)) {
            // Goes through the alphabet by position, so a wrong cut would show in the text, which
            // a run of one letter would hide.
            fqdn += char('a' + fqdn.size() % 26);
        }
        fqdn += "-fin" + suffix;
        f.list = {SubdomainEntry::create("a", fqdn, "tok-a"),
                  SubdomainEntry::create("b", "b.orvanta.test", "tok-b")};
        auto view = f.make();
        QTest::qWait(50);  // the layout settles
        QWidget* row = row_for(*view, QString::fromStdString(fqdn));
        auto* name = row->findChild<ElidedLabel*>(QStringLiteral("fqdn_label"));
        auto* toggle = row->findChild<RoundToggle*>(QStringLiteral("enabled_switch"));
        auto* remove = row->findChild<QPushButton*>(QStringLiteral("remove_button"));
        const QRect inside = f.window.rect().adjusted(28, 0, -28, 0);
        // Waits for this one alone; once the button has its place, the rest of the row is laid out
        // as well.
        QTRY_VERIFY(inside.contains(rect_in(remove, &f.window)));
        QVERIFY(inside.contains(rect_in(toggle, &f.window)));
        QVERIFY(rect_in(name, &f.window).right() < rect_in(toggle, &f.window).left());

        const QString full = QString::fromStdString(fqdn);
        QCOMPARE(name->text(), full);
        QCOMPARE(name->accessibleName(), full);
        // The tests set names freely, so the label has to be told not to interpret markup instead
        // of guessing from the text.
        QCOMPARE(name->textFormat(), Qt::PlainText);
        if (length <= 20) {
            QCOMPARE(name->shown_text(), full);
            QVERIFY(name->toolTip().isEmpty());
        } else {
            QVERIFY(name->is_elided());
            QVERIFY2(name->shown_text().startsWith(QStringLiteral("inicio-")) &&
                         name->shown_text().endsWith(QStringLiteral("-fin.orvanta.test")) &&
                         name->shown_text().contains(QStringLiteral("…")),
                     qPrintable(name->shown_text()));
            // Measured with the label's own font, the shortened text has to fit its width;
            // otherwise the drawing would cut it a second time.
            QVERIFY(name->fontMetrics().horizontalAdvance(name->shown_text()) <= name->width());
            // The tooltip has a limit of its own, so only that much of the name is expected.
            // left() gives the whole name when it is shorter.
            QVERIFY(name->toolTip().contains(full.left(MAX_TOOLTIP_CHARACTERS)));
        }
        // Both controls still work.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!f.list[0].enabled());
        answer_next_dialog(QMessageBox::Yes);
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_COMPARE(f.list.size(), size_t(1));
    }

    void a_long_status_shows_its_beginning_and_the_tooltip_the_rest_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("an error page") << 8000;
        QTest::newRow("one line of a megabyte") << (1 << 20);
    }
    // Three lengths are at play: the row shows a short beginning, the tooltip a much longer one,
    // and the largest reply goes beyond both.
    void a_long_status_shows_its_beginning_and_the_tooltip_the_rest() {
        QFETCH(int, length);
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  SubdomainEntry::create("b", "b.orvanta.test", "tok-b")};
        const std::string page = "<html>" + std::string(length - 6, 'x');
        f.service.answer({false, page});
        auto view = f.make();
        QTRY_COMPARE(status_style(*view, "a.orvanta.test"), QStringLiteral("danger"));
        // The fixture's clock stands still, so each result carries this same time.
        const QString time = QStringLiteral(" — 09:05:07");
        // Run twice, before and after the rows are rebuilt. A failing check leaves only the
        // lambda, but the test is still marked as failed.
        auto check = [&] {
            auto* label = qobject_cast<WrappingLabel*>(status_of(*view, "a.orvanta.test"));
            const QString shown = label->text();
            // The limit counts the message alone; the ellipsis and the time come on top, so a long
            // message never pushes the time out.
            QCOMPARE(shown.size(), MAX_SHOWN_CHARACTERS + 1 + time.size());
            QVERIFY(shown.startsWith(QStringLiteral("<html>xxx")));
            QVERIFY(shown.endsWith(QStringLiteral("xxx…") + time));
            // The rest is one hover away, as text; a tooltip ends where no screen could show
            // more, so that hovering stays quick.
            const QString tip = label->toolTip();
            const int in_tip = std::min<int>(length, MAX_TOOLTIP_CHARACTERS);
            const QString expected = QStringLiteral("&lt;html&gt;") +
                                     QString(in_tip - 6, QLatin1Char('x')) +
                                     (length > in_tip ? QStringLiteral("…") : QString()) + time;
            QVERIFY(tip.contains(expected));
            // One more "x" in a row than expected would mean that the tooltip was cut too late.
            QVERIFY(!tip.contains(QString(in_tip - 5, QLatin1Char('x'))));
        };
        check();
        // A rebuild of the rows shows the same.
        answer_next_dialog(QMessageBox::Yes);
        QTest::mouseClick(
            row_for(*view, "b.orvanta.test")->findChild<QPushButton*>("remove_button"),
            Qt::LeftButton);
        QTRY_COMPARE(rows(*view).size(), 1);
        check();
    }

    // Host names, replies and versions come from outside: markup in them shows as it is.
    // A reply of one letter under thousands of accents: the row, its tooltip and its history
    // keep a few of them, as one character on screen can show.
    void a_status_of_piled_up_accents_is_bounded_everywhere_data() {
        QTest::addColumn<int>("accents");
        QTest::newRow("5,000") << 5000;
        QTest::newRow("30,000") << 30000;
    }
    // A limit on the number of letters alone would not help, since one letter can carry any number
    // of combining marks. Row, tooltip and history each have to limit them.
    void a_status_of_piled_up_accents_is_bounded_everywhere() {
        QFETCH(int, accents);
        const QString reply = QStringLiteral("a") + QString(accents, QChar(0x0301));
        // Counts the longest unbroken run of U+0301, starting again at any other character. For an
        // "a" with two accents, a "b" and one accent it gives 2.
        const auto longest_run = [](const QString& text) {
            int longest = 0;
            int run = 0;
            for (const QChar c : text) {
                run = c == QChar(0x0301) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            return longest;
        };
        Fixture f;
        f.service.answer({false, reply.toStdString()});
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto view = f.make();
        QTRY_VERIFY(status_text(*view, "a.orvanta.test").startsWith(QLatin1Char('a')));
        QLabel* label = status_of(*view, "a.orvanta.test");
        const QString history = row_for(*view, "a.orvanta.test")->accessibleDescription();
        QVERIFY(history.contains(QStringLiteral("09:05:07 — a")));
        for (const QString& shown : {label->text(), label->toolTip(), history}) {
            QVERIFY2(shown.size() < 600, qPrintable(QString::number(shown.size())));
            // Equality, not an upper bound: some accents have to survive, since removing them all
            // would damage ordinary text.
            QCOMPARE(longest_run(shown), MAX_MARKS_IN_A_ROW);
        }
        // Whatever was left out, the tooltip is there to say the row is cut.
        QVERIFY(label->toolTip().contains(QStringLiteral("…")));
    }

    // Sends markup through each place that shows a text from outside: the status, the name, the
    // update notice and the question of the dialog.
    void outside_texts_are_plain_text() {
        Fixture f;
        const std::string fqdn = "<h1>grande</h1><a href='x'>enlace</a>.orvanta.test";
        f.list = {SubdomainEntry::create("a", fqdn, "tok-a")};
        f.service.answer({false, "<b>negrita</b>"});
        auto view = f.make();
        const QString name = QString::fromStdString(fqdn);
        QTRY_COMPARE(status_text(*view, name), QStringLiteral("<b>negrita</b> — 09:05:07"));
        QCOMPARE(status_of(*view, name)->textFormat(), Qt::PlainText);
        auto* fqdn_label = row_for(*view, name)->findChild<QLabel*>(QStringLiteral("fqdn_label"));
        QCOMPARE(fqdn_label->text(), name);
        QCOMPARE(fqdn_label->textFormat(), Qt::PlainText);
        if (!fqdn_label->toolTip().isEmpty()) {
            // Unlike the labels, the tooltip is itself HTML, so the name has to be escaped there.
            // A name that fits has no tooltip, hence the condition.
            QVERIFY(fqdn_label->toolTip().contains(QStringLiteral("&lt;h1&gt;")));
        }

        view->show_update_banner(QStringLiteral("<h1>9</h1>"), QStringLiteral("http://x/d"));
        auto* notice = view->findChild<QLabel*>(QStringLiteral("update_label"));
        QCOMPARE(notice->text(), QStringLiteral("Hay una versión nueva (<h1>9</h1>)."));
        QCOMPARE(notice->textFormat(), Qt::PlainText);

        // Starts as the wrong format on purpose, so the check at the end also fails if no dialog
        // was ever seen.
        Qt::TextFormat dialog_format = Qt::RichText;
        auto* timer = new QTimer(view.get());
        connect(timer, &QTimer::timeout, [&dialog_format] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || !box->isVisible()) continue;
                dialog_format = box->textFormat();
                QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            }
        });
        // Polls instead of using answer_next_dialog, because the dialog's text format has to be
        // read while it is open. The click below returns after the dialog has been answered, and
        // then the timer is stopped.
        timer->start(20);
        QTest::mouseClick(row_for(*view, name)->findChild<QPushButton*>("remove_button"),
                          Qt::LeftButton);
        timer->stop();
        QCOMPARE(dialog_format, Qt::PlainText);
    }

    // The notice and its button share one line; the text has to shrink so that the button stays
    // inside the window.
    void a_long_version_gives_way_to_the_download_button() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto view = f.make();
        const QString version =
            QStringLiteral("1.") + QString(300, QLatin1Char('0')) + QStringLiteral("3");
        view->show_update_banner(version, QStringLiteral("http://x/d"));
        auto* notice = view->findChild<ElidedLabel*>(QStringLiteral("update_label"));
        auto* download = view->findChild<QPushButton*>(QStringLiteral("download_button"));
        const QRect inside = f.window.rect().adjusted(28, 0, -28, 0);
        QTRY_VERIFY(inside.contains(rect_in(download, &f.window)));
        QVERIFY(notice->is_elided());
        // Both ends of the sentence stay readable and the zeros in the middle are cut. The tooltip
        // holds the version complete.
        QVERIFY(notice->shown_text().startsWith(QStringLiteral("Hay una versión nueva (1.00")));
        QVERIFY(notice->shown_text().endsWith(QStringLiteral("003).")));
        QVERIFY(notice->toolTip().contains(version));
    }

    // A word without spaces cannot wrap between words, so the label has to break inside it and
    // grow in height.
    void a_long_status_wraps_and_is_never_cut() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        const std::string page(600, 'x');  // one "word" far wider than the label
        f.service.answer({false, "<html>Error " + page + "</html>"});
        auto view = f.make();
        QTRY_COMPARE(status_style(*view, "a.orvanta.test"), QStringLiteral("danger"));
        auto* label = qobject_cast<WrappingLabel*>(status_of(*view, "a.orvanta.test"));
        QVERIFY(label != nullptr);
        // The width is fixed by the row, so a longer text can only make the label taller.
        QCOMPARE(label->width(), 230);
        const int one_line = label->fontMetrics().height();
        QTRY_VERIFY(label->height() > 5 * one_line);
        // The label must be at least as high as its wrapped text needs, or the last lines would be
        // cut off.
        QTRY_VERIFY(label->height() >= label->text_height());
    }

    // Eleven results: the row keeps the last ten, newest first, for the pointer (the status
    // tooltip, after the whole current text when the row cuts it) and for the keyboard (the
    // accessible description of the row and of its switch); a rebuild of the rows keeps them.
    void the_last_ten_results_are_on_the_row_data() {
        QTest::addColumn<int>("length");  // of each message
        QTest::newRow("short results") << 0;
        QTest::newRow("a current result that the row cuts") << 3000;
    }
    // Results go to three places at once: the tooltip, the description of the row and that of its
    // switch. Both lengths check the order; the long one also checks how each line is shortened.
    void the_last_ten_results_are_on_the_row() {
        QFETCH(int, length);
        auto message = [length](int n) {
            return QStringLiteral("resultado %1.").arg(n) + QString(length, QLatin1Char('x'));
        };
        std::vector<SyncOutcome> outcomes;
        // Results 3, 6 and 9 are failures, so the history is shown to take in both kinds.
        for (int n = 1; n <= 11; ++n) outcomes.push_back({n % 3 != 0, message(n).toStdString()});
        Fixture f;
        // Has to come before make(), which chooses the source of the answers and the short
        // interval by it.
        f.script.emplace(outcomes);
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  paused("b", "b.orvanta.test", "tok-b")};
        auto view = f.make();
        const QString time = QStringLiteral(" — 09:05:07");
        QTRY_VERIFY(f.script->calls() > 11);
        auto* label = qobject_cast<WrappingLabel*>(status_of(*view, "a.orvanta.test"));
        // The count of calls runs ahead of the label, which changes on the GUI thread, so the last
        // text is waited for separately. Its first 20 characters are enough, because the row cuts
        // the long version.
        QTRY_VERIFY(label->text().endsWith(time) && label->text().startsWith(message(11).left(20)));

        auto check = [&] {
            QWidget* row = row_for(*view, "a.orvanta.test");
            auto* toggle = row->findChild<RoundToggle*>(QStringLiteral("enabled_switch"));
            const QString description = row->accessibleDescription();
            QCOMPARE(toggle->accessibleDescription(), description);
            const QStringList lines = description.split(QLatin1Char('\n'));
            // The heading and ten results: of the eleven, the oldest has been dropped.
            QCOMPARE(lines.size(), 11);
            QCOMPARE(lines[0], QStringLiteral("Últimos resultados (el más reciente primero):"));
            for (int k = 1; k <= 10; ++k) {
                // Newest first: k = 1 expects result 11 and k = 10 expects result 2.
                const QString expected = QStringLiteral("09:05:07 — ") + message(12 - k);
                if (length == 0) {
                    QCOMPARE(lines[k], expected);
                } else {
                    // Ten long results stay a glance: each line shows the beginning only.
                    QVERIFY(lines[k].endsWith(QStringLiteral("x…")));
                    // chopped(1) takes off the ellipsis, and what remains has to be the exact
                    // beginning of the full line.
                    QVERIFY(expected.startsWith(lines[k].chopped(1)));
                    QVERIFY(lines[k].size() < 200);
                }
            }
            const QString tip = status_of(*view, "a.orvanta.test")->toolTip();
            const qsizetype history_at = tip.indexOf(lines[0]);
            QVERIFY(history_at >= 0);
            qsizetype at = history_at;
            for (int k = 1; k <= 10; ++k) {
                // Each search starts where the previous line was found, so a line out of order is
                // not found further on and gives -1, which fails the check. The lines are escaped
                // because the tooltip is HTML.
                const qsizetype next = tip.indexOf(lines[k].toHtmlEscaped(), at);
                QVERIFY2(next > at, qPrintable(lines[k]));
                at = next;
            }
            if (length > 0) {
                // The whole current text comes first, then its time, then the history.
                const qsizetype current_at = tip.indexOf(message(11) + time);
                QVERIFY(current_at >= 0);
                QVERIFY(current_at < history_at);
            } else {
                // A short current text is not repeated ahead of the history. The heading contains
                // "resultado" too, a few characters after its start, so an earlier match could
                // only come from such a repetition.
                QVERIFY(tip.indexOf(QStringLiteral("resultado")) > history_at);
            }
        };
        check();
        // Removing the other entry rebuilds the rows, and the history has to come through that
        // unchanged.
        answer_next_dialog(QMessageBox::Yes);
        QTest::mouseClick(
            row_for(*view, "b.orvanta.test")->findChild<QPushButton*>("remove_button"),
            Qt::LeftButton);
        QTRY_COMPARE(rows(*view).size(), 1);
        check();
    }

    // Without results even the heading is left out, so neither a screen reader nor the pointer
    // meets an empty list.
    void a_row_without_results_has_no_history() {
        Fixture f;
        f.list = {paused("b", "b.orvanta.test", "tok-b")};
        auto view = f.make();
        QVERIFY(row_for(*view, "b.orvanta.test")->accessibleDescription().isEmpty());
        QVERIFY(status_of(*view, "b.orvanta.test")->toolTip().isEmpty());
    }

    // The scroll bar sits in the view's right padding: the "✕" column ends where the view's
    // content does, with the bar shown or not, and the bar covers no row.
    void the_rows_keep_their_right_edge_when_the_list_scrolls() {
        // Returns the common right edge of the remove buttons, or a negative code naming the
        // failure: -1 when the rows differ, -2 when the bar reaches over the buttons, -3 when it
        // leaves the window.
        const auto remove_right_edge = [](int count, bool scrolls) {
            Fixture f;
            for (int i = 0; i < count; ++i) {
                const std::string fqdn = "host" + std::to_string(i) + ".orvanta.test";
                f.list.push_back(SubdomainEntry::create(fqdn, fqdn, "tok"));
            }
            auto view = f.make();
            auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("list_scroll"));
            QScrollBar* bar = scroll->verticalScrollBar();
            // QTRY_COMPARE returns without a value when it fails, which a lambda returning int
            // does not allow, so it sits in one of its own. A failure there is recorded and the
            // outer lambda goes on.
            [&] { QTRY_COMPARE(bar->isVisible(), scrolls); }();
            // The bar's appearance may have queued a new layout; the positions are read after it.
            QApplication::processEvents();
            int right = -1;
            for (QWidget* row : rows(*view)) {
                const QRect remove =
                    rect_in(row->findChild<QPushButton*>("remove_button"), &f.window);
                if (right < 0) right = remove.right();
                if (remove.right() != right) return -1;
                if (scrolls && rect_in(bar, &f.window).left() <= remove.right()) return -2;
            }
            if (scrolls && rect_in(bar, &f.window).right() >= f.window.width()) return -3;
            return right;
        };
        const int short_list = remove_right_edge(2, false);
        // right() of a QRect is its last pixel, x + width - 1, which accounts for the final 1.
        QCOMPARE(short_list, 440 - VIEW_PADDING - 1);
        // Thirty rows do not fit in the window's 520 pixels, so the bar is shown, and the edge
        // must not have moved by a single pixel.
        QCOMPARE(remove_right_edge(30, true), short_list);
    }

    // The list is the part that gives way: it scrolls inside its own area, and the buttons below
    // are not pushed out of the view.
    void many_rows_scroll_and_the_actions_stay_in_view() {
        Fixture f;
        for (int i = 0; i < 30; ++i) {
            const std::string fqdn = "host" + std::to_string(i) + ".orvanta.test";
            f.list.push_back(SubdomainEntry::create(fqdn, fqdn, "tok"));
        }
        auto view = f.make();
        QTest::qWait(50);
        auto* change = view->findChild<QPushButton*>(QStringLiteral("change_account_button"));
        QVERIFY(view->rect().contains(change->geometry()));
        auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("list_scroll"));
        // A maximum above zero means that the rows are taller than the area showing them.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    }
};

// Widgets need a full QApplication, which this macro creates and which initTestCase reaches
// through qApp.
QTEST_MAIN(TestDashboardView)
#include "test_dashboard_view.moc"
