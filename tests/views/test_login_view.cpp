// The login view driven as a user would, against a fake service on 127.0.0.1 and a fake Google
// flow: the form's layout, the keyboard, both kinds of attempt with their states and failures,
// two attempts at once, and outcomes that arrive after the view is gone.
#include <curl/curl.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "model/posted_calls.h"
#include "service/login_call.h"
#include "service/service_session.h"
#include "support/fake_http_server.h"
#include "support/message_recorder.h"
#include "views/login_view.h"
#include "views/theme.h"

using namespace orvanta;
using orvanta::testing::FakeHttpServer;
using orvanta::testing::MessageRecorder;
using orvanta::testing::RefusingPort;

namespace {

// The blanks at both ends are there to show that the view sends the password untrimmed, while the
// user name is trimmed. The leak checks search for the trimmed form, so they also find a text that
// quotes the password without its blanks.
const QString PASSWORD = QStringLiteral(" cl4ve-secreta ");
const std::string ID_TOKEN = "eyJhbGciOiJSUzI1NiJ9.token-de-prueba.c2ln";

// A stand-in for the browser flow: each attempt blocks its thread until released, then returns
// the ID token or fails the way it was told to. Its state outlives it, and going releases it, so
// a test that fails early leaves no thread waiting on freed memory.
class FakeGoogle {
  public:
    // Token returns ID_TOKEN. GoogleError throws GoogleLoginError with the text given to
    // end_with(), which the view shows as it is. OtherError throws a std::runtime_error with a
    // fixed text, and the view shows its own wording instead.
    enum class Ending { Token, GoogleError, OtherError };

    ~FakeGoogle() { release(); }

    // Takes effect if called before release(), because the blocked thread reads the ending only
    // once it wakes. The text is used for GoogleError alone.
    void end_with(Ending ending, std::string text = {}) {
        std::lock_guard lock(_state->mutex);
        _state->ending = ending;
        _state->text = std::move(text);
    }
    // The flag is never set back, so after one release later attempts go straight through without
    // blocking. A release that comes before the attempt starts waiting is not lost either.
    void release() {
        {
            // The inner scope drops the lock before the notification, so that a woken thread does
            // not at once block again on the same mutex.
            std::lock_guard lock(_state->mutex);
            _state->released = true;
        }
        _state->changed.notify_all();
    }
    // Attempts are counted on entry, before they block, so a test can wait for 1 here and know
    // that the flow is running but has no outcome yet.
    int calls() {
        std::lock_guard lock(_state->mutex);
        return _state->calls;
    }

    // What the view is handed; `available` is what it says about the build.
    std::shared_ptr<const GoogleLogin> login(bool available = true) const {
        return std::make_shared<Login>(_state, available);
    }

  private:
    // Shared by the test's thread and the attempts' threads; the mutex guards every field below
    // it. Each Login keeps its own reference.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        Ending ending = Ending::Token;
        std::string text;
        bool released = false;
        int calls = 0;
    };

    // What it says about the build is fixed when it is made, but how the attempt ends is read from
    // the shared state at release, so a test may choose the ending after the view already holds
    // this object.
    class Login : public GoogleLogin {
      public:
        Login(std::shared_ptr<State> state, bool available)
            : _state(std::move(state)), _available(available) {}
        bool available() const override { return _available; }
        // The opener is ignored, so no address reaches Harness::opened from a Google attempt.
        std::string google_login(BrowserOpener) const override {
            std::unique_lock lock(_state->mutex);
            ++_state->calls;
            // The predicate covers spurious wake-ups and a release that came first. The lock is
            // held again when the wait returns, so the ending and its text are read together, and
            // a throw unlocks it on the way out.
            _state->changed.wait(lock, [this] { return _state->released; });
            if (_state->ending == Ending::GoogleError) throw GoogleLoginError(_state->text);
            if (_state->ending == Ending::OtherError) throw std::runtime_error("listener: no port");
            return ID_TOKEN;
        }

      private:
        std::shared_ptr<State> _state;
        bool _available;
    };

    std::shared_ptr<State> _state = std::make_shared<State>();
};

// How the view is offered Google sign-in.
enum class Google { offered, unavailable, none };

// The App's part: a 440 × 520 window that the view fills, and the success callback. With
// `replacing` the window already shows another view, focused, which goes as the App replaces it.
class Harness {
  public:
    // For tests that need only a yes or no: true offers Google, false passes the view a null
    // login. The third case, a login that says it is unavailable, needs the overload below; a
    // scoped enum does not convert to bool, so the two cannot be confused.
    Harness(const std::string& base_url, bool google, FakeGoogle* fake_google = nullptr,
            bool replacing = false)
        : Harness(base_url, google ? Google::offered : Google::none, fake_google, replacing) {}

    // The order matters: the window and its posted calls come first, then the previous view if
    // there is one, so that it holds the focus while the login view is built, and showing the
    // window comes last.
    Harness(const std::string& base_url, Google google, FakeGoogle* fake_google = nullptr,
            bool replacing = false) {
        window = std::make_unique<QWidget>();
        // A child of the window and not of the view, so its inbox still takes a success after
        // destroy_view() and goes only when the window does.
        auto* window_calls = new PostedCalls(window.get());
        window->setFixedSize(440, 520);
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the view covers the whole window, which the position checks count on:
        // they measure from the view's own edges.
        layout->setContentsMargins(0, 0, 0, 0);
        if (replacing) replace_previous_view(layout);
        LoginViewServices services;
        services.base_url = base_url;
        // Records the address instead of opening a browser. The lambda holds `this`, as the
        // success callback does, so a Harness must stay where it was built.
        services.open_url = [this](const QString& url) { opened.append(url); };
        FakeGoogle& flow = fake_google != nullptr ? *fake_google : _unused_google;
        std::shared_ptr<const GoogleLogin> login;
        // For Google::none the pointer stays null; for Google::unavailable the view gets a login
        // whose available() is false. The view has to leave out the button in both cases.
        if (google != Google::none) login = flow.login(google == Google::offered);
        // The callback holds `alive`; so does every attempt's copy of it until its thread ends.
        view = new LoginView(
            window.get(), window_calls->inbox(),
            [this, alive = _attempts_alive](std::shared_ptr<ServiceSession> session) {
                successes.push_back(std::move(session));
            },
            std::move(login), services);
        layout->addWidget(view);
        window->show();
    }

    // Waits until no attempt's thread holds the callback any more: every outcome is posted.
    ~Harness() {
        // The view goes first because it holds a copy of the callback, and with it a reference to
        // `alive`; waiting while it still existed would run into the timeout. The members are
        // destroyed after this body, so the callback's targets outlast the wait.
        destroy_view();
        window.reset();
        wait_for_attempts_to_end();
    }

    // Reproduces the App changing views: the old field has real focus, then leaves the layout and
    // is hidden, but is deleted only when the event loop gets to it. The login view is therefore
    // built while the old one still exists.
    void replace_previous_view(QVBoxLayout* layout) {
        auto* previous = new QLineEdit(window.get());
        layout->addWidget(previous);
        window->show();
        // Focus shows up in QApplication::focusWidget() only once the window is active, so this
        // wait has to come before setFocus() is checked.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        previous->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), previous);
        layout->removeWidget(previous);
        previous->hide();
        previous->deleteLater();
    }

    // Deleting the widget also takes it out of its parent and layout. Clearing the pointer makes
    // the destructor's second call harmless when a test has already destroyed the view.
    void destroy_view() {
        delete view;
        view = nullptr;
    }
    // Drops the Harness's own reference and waits up to 20 seconds for the copies in callbacks to
    // go. Call it only after destroy_view(). A second call returns quickly, since a weak pointer
    // made from an empty shared pointer counts as expired.
    void wait_for_attempts_to_end() {
        std::weak_ptr<int> alive = _attempts_alive;
        _attempts_alive.reset();
        QTRY_VERIFY_WITH_TIMEOUT(alive.expired(), 20000);
        // The last thread may have posted its outcome just before letting go of the callback; this
        // delivers what is still queued, so counts read afterwards are final.
        QCoreApplication::processEvents();
    }

    // Searches the window's whole tree by object name and gives null when nothing matches, which
    // is how tests see that a widget was left out. The names are therefore part of what the view
    // must keep.
    template <typename T>
    T* find(const char* name) const {
        return window->findChild<T*>(QLatin1String(name));
    }
    QLineEdit* username() const { return find<QLineEdit>("username"); }
    QLineEdit* password() const { return find<QLineEdit>("password"); }
    QLabel* error_label() const { return find<QLabel>("error_label"); }
    QPushButton* submit() const { return find<QPushButton>("login_button"); }
    QPushButton* google() const { return find<QPushButton>("google_button"); }

    // Sends the keys straight to each field, so neither needs the focus, and goes through the
    // fields' normal key handling instead of setText().
    void fill(const QString& user, const QString& pass) const {
        QTest::keyClicks(username(), user);
        QTest::keyClicks(password(), pass);
    }

    std::unique_ptr<QWidget> window;
    // Owned by the window as its Qt parent; null after destroy_view().
    LoginView* view = nullptr;
    // Filled by the callback in order of arrival. Outcomes are posted, so nothing appears here
    // until the test lets the event loop run, as the QTRY macros do.
    std::vector<std::shared_ptr<ServiceSession>> successes;
    QStringList opened;

  private:
    // The number is never read; only the count of references matters.
    std::shared_ptr<int> _attempts_alive = std::make_shared<int>(0);
    FakeGoogle _unused_google;  // offered, but no test here clicks it
};

void serve_json(FakeHttpServer& server, const std::string& path, int status,
                const std::string& body, const std::string& type = "application/json") {
    server.reply(FakeHttpServer::POST, path, status, body, type);
}

// A login that succeeds and sets the session cookie, and a list call that echoes its cookies.
void serve_successful_login(FakeHttpServer& server, const std::string& path) {
    server.on(FakeHttpServer::POST, path, [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "orvanta_session=abc123; Path=/");
        response.set_content(R"({"ok": true})", "application/json");
    });
    server.on(FakeHttpServer::GET, "/api/subdomains",
              [](const httplib::Request& request, httplib::Response& response) {
                  response.set_content(request.get_header_value("Cookie"), "text/plain");
              });
}

// The request is received while its reply is held back, so a test can wait for the request and
// then examine the view in mid-attempt. The body is copied into the handler, which outlives this
// call; the server is captured by reference because the handler belongs to it.
void serve_stalled(FakeHttpServer& server, const std::string& path, const std::string& body) {
    server.on(FakeHttpServer::POST, path,
              [&server, body](const httplib::Request&, httplib::Response& response) {
                  server.stall_until_released();
                  response.set_content(body, "application/json");
              });
}

// QRect::bottom() is the last row inside the rectangle, hence the 1. An upper widget at top 28
// with height 20 has bottom 47; a lower one at top 52 gives 52 - 48 = 4. Both must share a parent,
// since geometry() is relative to it.
int gap_between(const QWidget* upper, const QWidget* lower) {
    return lower->geometry().top() - (upper->geometry().bottom() + 1);
}

}  // namespace

// Qt Test runs the private slots in turn; a slot with a `_data` partner runs once for each row
// that the partner adds. Each test builds its own Harness, and its own server where one is needed,
// so no state of the view carries over.
class TestLoginView : public QObject {
    Q_OBJECT

  private slots:
    // curl's global set-up has to happen before attempts use it from their threads, and the theme
    // has to be registered before the first view is built.
    void initTestCase() {
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        register_theme(*qApp);
        // Every message Qt writes while the tests run, so that none can be shown to carry a secret.
        MessageRecorder::install();
    }
    void cleanupTestCase() {
        // Recording ends before the messages are taken, so the list is complete and the checks
        // below add nothing to it. The failure texts are fixed strings and do not repeat the
        // message that was caught.
        MessageRecorder::uninstall();
        for (const QString& message : MessageRecorder::take()) {
            QVERIFY2(!message.contains(PASSWORD.trimmed()), "a message carries the password");
            QVERIFY2(!message.contains(QString::fromStdString(ID_TOKEN)),
                     "a message carries the ID token");
        }
        curl_global_cleanup();
    }

    void texts_and_styles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::newRow("hint") << "hint_label"
                              << "Entra con tu cuenta para elegir qué subdominio sincronizar."
                              << "secondary";
        QTest::newRow("user caption") << "username_caption"
                                      << "Usuario"
                                      << "";
        QTest::newRow("password caption") << "password_caption"
                                          << "Contraseña"
                                          << "";
        // The error line is present but empty before the first attempt, already in the danger
        // style.
        QTest::newRow("error line") << "error_label"
                                    << ""
                                    << "danger";
        QTest::newRow("separator") << "separator_label"
                                   << "o"
                                   << "secondary";
        QTest::newRow("link") << "register_link"
                              << "¿No tienes cuenta? Créala en Orvanta"
                              << "info";
    }
    void texts_and_styles() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, style);
        // Nothing is submitted in this test, so the address only fills the parameter and is never
        // contacted.
        Harness harness("http://127.0.0.1:9", true);
        auto* label = harness.find<QLabel>(name.toLatin1().constData());
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), text);
        QCOMPARE(style_of(label), style);
    }

    void buttons_data() {
        QTest::addColumn<int>("offer");
        QTest::newRow("with Google") << int(Google::offered);
        QTest::newRow("Google not in this build") << int(Google::unavailable);
        QTest::newRow("without Google") << int(Google::none);
    }
    void buttons() {
        QFETCH(int, offer);
        // A build without Google and no login at all must look the same: no button and no
        // separator either.
        const bool google = offer == int(Google::offered);
        Harness harness("http://127.0.0.1:9", static_cast<Google>(offer));
        QCOMPARE(harness.submit()->text(), QStringLiteral("Entrar"));
        QCOMPARE(style_of(harness.submit()), QStringLiteral("primary"));
        QCOMPARE(harness.submit()->accessibleName(), QStringLiteral("Entrar"));
        QCOMPARE(harness.google() != nullptr, google);
        QCOMPARE(harness.find<QLabel>("separator_label") != nullptr, google);
        if (google) {
            QCOMPARE(harness.google()->text(), QStringLiteral("Entrar con Google"));
            QCOMPARE(style_of(harness.google()), QStringLiteral("info-outline"));
            QVERIFY(harness.google()->isEnabled());
        }
        QCOMPARE(harness.username()->accessibleName(), QStringLiteral("Usuario"));
        QCOMPARE(harness.password()->accessibleName(), QStringLiteral("Contraseña"));
        QCOMPARE(harness.find<QLabel>("register_link")->cursor().shape(), Qt::PointingHandCursor);
    }

    // The gaps between neighbours are the spacing below the upper one plus above the lower one.
    void layout_data() {
        QTest::addColumn<bool>("google");
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QString>("lower");
        QTest::addColumn<int>("gap");
        // Goes through the form from top to bottom in both variants, pairing each widget with the
        // one below it. A wrong gap thus fails only the row that names its two neighbours.
        for (bool google : {true, false}) {
            const char* variant = google ? "with Google: " : "without Google: ";
            auto row = [&](const char* upper, const char* lower, int gap) {
                QTest::addRow("%s%s → %s", variant, upper, lower)
                    << google << QString::fromLatin1(upper) << QString::fromLatin1(lower) << gap;
            };
            row("brand_header", "hint_label", 4);
            row("hint_label", "username_caption", 20);
            row("username_caption", "username", 2);
            row("username", "password_caption", 12);
            row("password_caption", "password", 2);
            row("password", "error_label", 16);
            row("error_label", "login_button", 12);
            if (google) {
                row("login_button", "separator_label", 10);
                row("separator_label", "google_button", 8);
                row("google_button", "register_link", 14);
            } else {
                // Without Google the link moves up under the login button and keeps the 14 it has
                // below Google's button.
                row("login_button", "register_link", 14);
            }
        }
    }
    void layout() {
        QFETCH(bool, google);
        QFETCH(QString, upper);
        QFETCH(QString, lower);
        QFETCH(int, gap);
        Harness harness("http://127.0.0.1:9", google);
        auto* top = harness.find<QWidget>(upper.toLatin1().constData());
        auto* bottom = harness.find<QWidget>(lower.toLatin1().constData());
        // A misspelt or renamed widget stops the test here instead of being dereferenced by
        // gap_between().
        QVERIFY(top != nullptr && bottom != nullptr);
        QCOMPARE(gap_between(top, bottom), gap);
    }

    void placement_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("placing");  // left, stretched or centred
        QTest::newRow("brand header") << "brand_header" << 0 << 2 << "left";
        QTest::newRow("hint") << "hint_label" << 1 << 2 << "left";
        QTest::newRow("user caption") << "username_caption" << 2 << 1 << "left";
        QTest::newRow("user field") << "username" << 3 << 2 << "stretched";
        QTest::newRow("password caption") << "password_caption" << 4 << 1 << "left";
        QTest::newRow("password field") << "password" << 5 << 2 << "stretched";
        QTest::newRow("error line") << "error_label" << 6 << 2 << "left";
        QTest::newRow("Entrar") << "login_button" << 7 << 2 << "stretched";
        QTest::newRow("separator") << "separator_label" << 8 << 2 << "centred";
        QTest::newRow("Google") << "google_button" << 9 << 2 << "stretched";
        QTest::newRow("link") << "register_link" << 10 << 2 << "centred";
    }
    void placement() {
        QFETCH(QString, name);
        QFETCH(int, row);
        QFETCH(int, columns);
        QFETCH(QString, placing);
        Harness harness("http://127.0.0.1:9", true);
        auto* grid = qobject_cast<QGridLayout*>(harness.view->layout());
        QVERIFY(grid != nullptr);
        auto* widget = harness.find<QWidget>(name.toLatin1().constData());
        QVERIFY(widget != nullptr);
        // The starting values match no row of the table. A widget that is not in the grid has
        // index -1, for which getItemPosition() changes nothing, so the comparison of at_row
        // fails.
        int at_row = -1, at_column = -1, row_span = 0, column_span = 0;
        grid->getItemPosition(grid->indexOf(widget), &at_row, &at_column, &row_span, &column_span);
        QCOMPARE(at_row, row);
        QCOMPARE(at_column, 0);
        QCOMPARE(column_span, columns);

        // The view's area inside its margins of 28: in a window 440 wide it begins at 28 and is
        // 440 - 56 = 384 wide.
        const QRect area = harness.view->rect().adjusted(28, 28, -28, -28);
        const QRect box = widget->geometry();
        if (placing == QLatin1String("left")) {
            QCOMPARE(box.left(), area.left());
        } else if (placing == QLatin1String("stretched")) {
            QCOMPARE(box.left(), area.left());
            QCOMPARE(box.width(), area.width());
        } else {
            // A stretched widget would also have its centre in the middle, so the width is checked
            // first. One pixel of difference is allowed because QRect::center() rounds to whole
            // pixels.
            QVERIFY(box.width() < area.width());
            QVERIFY(qAbs(box.center().x() - area.center().x()) <= 1);
        }
    }

    void form_sits_at_the_top() {
        Harness harness("http://127.0.0.1:9", true);
        QCOMPARE(harness.view->geometry(), harness.window->rect());
        QCOMPARE(harness.find<QWidget>("brand_header")->geometry().top(), 28);
        const QRect link = harness.find<QWidget>("register_link")->geometry();
        // The link must end above 520 - 28 - 20 = 472, which leaves more than 20 pixels free over
        // the bottom margin. A grid that shared out the spare height between its rows would push
        // the link below that.
        QVERIFY2(link.bottom() < harness.view->height() - 28 - 20, "the grid spread downwards");
    }

    void password_is_masked() {
        Harness harness("http://127.0.0.1:9", false);
        QCOMPARE(harness.password()->echoMode(), QLineEdit::Password);
        QTest::keyClicks(harness.password(), QStringLiteral("abc d"));
        QVERIFY(harness.password()->text() == QStringLiteral("abc d"));
        // Five characters were typed, the blank among them, so five bullets are expected.
        QCOMPARE(harness.password()->displayText(), QString(5, QChar(0x2022)));
    }

    void keyboard_data() {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("first view of the window") << false;
        QTest::newRow("replacing another view") << true;
    }
    void keyboard() {
        QFETCH(bool, replacing);
        FakeHttpServer server;
        // A refusal, so that the view becomes ready again after each attempt and the last step can
        // submit once more.
        serve_json(server, PASSWORD_LOGIN_PATH, 200, R"({"ok": false})");
        Harness harness(server.base_url(), true, nullptr, replacing);
        QVERIFY(QTest::qWaitForWindowActive(harness.window.get()));
        QTRY_COMPARE(QApplication::focusWidget(), harness.username());

        QTest::keyClicks(harness.username(), QStringLiteral("ana"));
        QTest::keyClick(harness.username(), Qt::Key_Return);
        // Enter in the user field only moves on to the password; the next check makes sure that it
        // has sent nothing.
        QCOMPARE(QApplication::focusWidget(), harness.password());
        QVERIFY(server.requests().empty());

        QTest::keyClicks(harness.password(), PASSWORD);
        QTest::keyClick(harness.password(), Qt::Key_Return);
        // Compared without waiting: the text is set while the key press is handled, before the
        // attempt's outcome can be delivered.
        QCOMPARE(harness.error_label()->text(), LoginView::SIGNING_IN_TEXT);
        // Enter again while the attempt runs starts no second one.
        QTest::keyClick(harness.password(), Qt::Key_Enter);
        QTRY_COMPARE(harness.error_label()->text(), QStringLiteral("No se pudo entrar."));
        // Counted after the first attempt has ended, so an attempt started by the extra Enter
        // would be expected to show up as a second request.
        QCOMPARE(server.requests().size(), std::size_t(1));

        // Once ready again, Enter (the keypad's too) submits again.
        QTest::keyClick(harness.password(), Qt::Key_Enter);
        QVERIFY(server.wait_for_requests(2));
    }

    // Enter in a field submits (above); Enter on a focused button presses that button, and the
    // buttons the attempt disables look disabled.
    void enter_on_a_focused_button_presses_it_data() {
        QTest::addColumn<bool>("on_google");
        QTest::addColumn<int>("key");
        QTest::newRow("Entrar, Enter") << false << int(Qt::Key_Return);
        QTest::newRow("Entrar, keypad Enter") << false << int(Qt::Key_Enter);
        QTest::newRow("Entrar con Google, Enter") << true << int(Qt::Key_Return);
    }
    void enter_on_a_focused_button_presses_it() {
        QFETCH(bool, on_google);
        QFETCH(int, key);
        FakeHttpServer server;
        // The reply is held back so that the buttons, their images and the focus can be examined
        // while the attempt is still running.
        serve_stalled(server, PASSWORD_LOGIN_PATH, R"({"ok": false})");
        FakeGoogle google;
        Harness harness(server.base_url(), true, &google);
        QVERIFY(QTest::qWaitForWindowActive(harness.window.get()));
        // The fields are filled for the Google row too. If Enter on that button were taken as
        // submitting the form, it would start a password attempt and show the signing-in text.
        harness.fill(QStringLiteral("ana"), PASSWORD);
        QPushButton* focused = on_google ? harness.google() : harness.submit();
        focused->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), focused);
        // Taken after the focus has moved. In the rows for Entrar, Google's button is without
        // focus both now and later, so its two images can be compared for equality.
        const QImage submit_before = harness.submit()->grab().toImage();
        const QImage google_before = harness.google()->grab().toImage();

        // With a null widget QTest sends the key to whichever widget has the focus, as a real
        // keyboard would. The cast chooses the QWidget overload over the QWindow one.
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        if (on_google) {
            // The flow runs on its own thread, so the call may be counted a little after the key
            // press.
            QTRY_COMPARE(google.calls(), 1);
            QCOMPARE(harness.error_label()->text(), LoginView::OPENING_BROWSER_TEXT);
        } else {
            QVERIFY(server.wait_for_requests(1));
            QCOMPARE(harness.error_label()->text(), LoginView::SIGNING_IN_TEXT);
            QCOMPARE(google.calls(), 0);
        }
        // A password attempt leaves Google's button as it was: the two may run at once.
        QVERIFY(!harness.submit()->isEnabled());
        QCOMPARE(harness.google()->isEnabled(), !on_google);
        QVERIFY2(harness.submit()->grab().toImage() != submit_before, "Entrar looks enabled");
        QCOMPARE(harness.google()->grab().toImage() == google_before, !on_google);
        // Not on the other button, where a second Enter would start another attempt.
        QCOMPARE(QApplication::focusWidget(), harness.password());
        google.release();
        server.release_stalled();
        // Either attempt now ends in a failure, which is what enables Entrar again; a success
        // would leave it disabled.
        QTRY_VERIFY(harness.submit()->isEnabled());
    }

    void incomplete_form_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::newRow("both empty") << ""
                                    << "";
        // Blanks alone count as an empty user name, because the name is trimmed before it is
        // checked.
        QTest::newRow("user name of blanks") << "   "
                                             << "secreto";
        QTest::newRow("password empty") << "ana"
                                        << "";
    }
    void incomplete_form() {
        QFETCH(QString, user);
        QFETCH(QString, pass);
        FakeHttpServer server;
        // The service would accept a login, so a request that got through by mistake would appear
        // both in the server's list and among the successes.
        serve_json(server, PASSWORD_LOGIN_PATH, 200, R"({"ok": true})");
        Harness harness(server.base_url(), true);
        harness.fill(user, pass);
        QTest::mouseClick(harness.submit(), Qt::LeftButton);

        QCOMPARE(harness.error_label()->text(), QStringLiteral("Rellena usuario y contraseña."));
        QCOMPARE(style_of(harness.error_label()), QStringLiteral("danger"));
        QVERIFY(harness.submit()->isEnabled());
        QVERIFY(harness.google()->isEnabled());
        QCOMPARE(harness.username()->text(), user);
        QVERIFY(harness.password()->text() == pass);
        // Lets anything already posted be delivered before checking that nothing was sent.
        QCoreApplication::processEvents();
        QVERIFY(server.requests().empty());
        QVERIFY(harness.successes.empty());
    }

    void password_success() {
        FakeHttpServer server;
        serve_successful_login(server, PASSWORD_LOGIN_PATH);
        Harness harness(server.base_url(), true);
        // The blanks around the name must not reach the service, which is to receive "ana"; those
        // around the password must.
        harness.fill(QStringLiteral("  ana \t"), PASSWORD);
        QTest::mouseClick(harness.submit(), Qt::LeftButton);

        // Still before the event loop runs, so even a quick reply cannot have changed the view
        // yet.
        QVERIFY(!harness.submit()->isEnabled());
        QVERIFY(harness.google()->isEnabled());
        QCOMPARE(harness.error_label()->text(), QStringLiteral("Entrando…"));
        QCOMPARE(style_of(harness.error_label()), QStringLiteral("secondary"));

        QTRY_COMPARE(harness.successes.size(), std::size_t(1));
        const auto body = nlohmann::json::parse(server.requests().at(0).body);
        QCOMPARE(QString::fromStdString(body.at("username").get<std::string>()),
                 QStringLiteral("ana"));
        // QCOMPARE would print both values on a failure, the password among them; QVERIFY prints
        // only the expression. Other checks of the password and the token do the same.
        QVERIFY(QString::fromStdString(body.at("password").get<std::string>()) == PASSWORD);

        // After a success the view changes nothing itself.
        QCOMPARE(harness.error_label()->text(), QStringLiteral("Entrando…"));
        QVERIFY(!harness.submit()->isEnabled());

        // The session handed over carries the cookie the service set.
        const HttpResult next =
            harness.successes[0]->perform(get_request(server.base_url() + "/api/subdomains"));
        QCOMPARE(QString::fromStdString(next.body), QStringLiteral("orvanta_session=abc123"));
    }

    void password_failure_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<std::string>("type");
        QTest::addColumn<QString>("text");  // ending in ": " – the unreachable text with a detail

        QTest::newRow("ok false, no error")
            << 200 << std::string(R"({"ok": false})") << std::string("application/json")
            << "No se pudo entrar.";
        QTest::newRow("no ok") << 200 << std::string("{}") << std::string("application/json")
                               << "No se pudo entrar.";
        // The status is 401, yet the reply's own error text is shown: a JSON reply is judged by
        // its content.
        QTest::newRow("error text")
            << 401 << std::string(R"({"ok": false, "error": "Clave incorrecta"})")
            << std::string("application/json") << "Clave incorrecta";
        // An error that is present but empty is shown as it is. The general text stands in only
        // when there is no error at all.
        QTest::newRow("error empty") << 400 << std::string(R"({"ok": false, "error": ""})")
                                     << std::string("application/json") << "";
        QTest::newRow("not an object") << 200 << std::string("[true]")
                                       << std::string("application/json") << "No se pudo entrar.";
        // A body that is not JSON is treated like a service that cannot be reached, with a detail
        // after the colon.
        QTest::newRow("html page, status 500")
            << 500 << std::string("<html><body>Error</body></html>") << std::string("text/html")
            << "No se pudo conectar con Orvanta: ";
    }
    void password_failure() {
        QFETCH(int, status);
        QFETCH(std::string, body);
        QFETCH(std::string, type);
        QFETCH(QString, text);
        FakeHttpServer server;
        serve_json(server, PASSWORD_LOGIN_PATH, status, body, type);
        Harness harness(server.base_url(), true);
        harness.fill(QStringLiteral("ana"), PASSWORD);
        QTest::mouseClick(harness.submit(), Qt::LeftButton);

        // Waits for the button and not for the text, because the error line first shows that the
        // attempt is running.
        QTRY_VERIFY(harness.submit()->isEnabled());
        if (text.endsWith(QLatin1String(": "))) {
            QVERIFY(harness.error_label()->text().startsWith(text));
            // The detail's wording is not fixed here, only that there is one after the colon.
            QVERIFY(harness.error_label()->text().size() > text.size());
        } else {
            QCOMPARE(harness.error_label()->text(), text);
        }
        QCOMPARE(style_of(harness.error_label()), QStringLiteral("danger"));
        QVERIFY(harness.google()->isEnabled());
        QVERIFY(harness.successes.empty());
        // Both fields keep what the user typed.
        QCOMPARE(harness.username()->text(), QStringLiteral("ana"));
        QVERIFY(harness.password()->text() == PASSWORD);
    }

    void unreachable_service_keeps_secrets() {
        RefusingPort refusing;
        Harness harness(refusing.base_url(), true);
        harness.fill(QStringLiteral("ana"), PASSWORD);
        QTest::mouseClick(harness.submit(), Qt::LeftButton);
        QTRY_VERIFY(harness.submit()->isEnabled());
        const QString shown = harness.error_label()->text();
        QVERIFY2(shown.startsWith(QStringLiteral("No se pudo conectar con Orvanta: ")),
                 qPrintable(shown));
        // Looks at every label in the window, not only the error line, in case the failure's
        // detail quotes what was sent.
        for (const QLabel* label : harness.window->findChildren<QLabel*>()) {
            QVERIFY(!label->text().contains(PASSWORD.trimmed()));
        }
    }

    void google_attempt_data() {
        QTest::addColumn<int>("ending");
        QTest::addColumn<std::string>("google_text");
        QTest::addColumn<std::string>("reply");  // of /api/auth/google
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("text");

        using E = FakeGoogle::Ending;
        QTest::newRow("signed in") << int(E::Token) << std::string()
                                   << std::string(R"({"ok": true})") << true << QString();
        // The service would say yes here and in the next row, so calling it despite the failed
        // flow would turn the attempt into a success and fail the test.
        QTest::newRow("cancelled in the browser")
            << int(E::GoogleError) << std::string("Has cancelado el inicio de sesión con Google.")
            << std::string(R"({"ok": true})") << false
            << "Has cancelado el inicio de sesión con Google.";
        // The exception's own text, "listener: no port", must not be shown; the view's general
        // text takes its place.
        QTest::newRow("flow failed otherwise")
            << int(E::OtherError) << std::string() << std::string(R"({"ok": true})") << false
            << LoginView::GOOGLE_UNEXPECTED_FAILURE_TEXT;
        QTest::newRow("service refuses, no error")
            << int(E::Token) << std::string() << std::string(R"({"ok": false})") << false
            << "No se pudo entrar con Google.";
        QTest::newRow("service refuses with error")
            << int(E::Token) << std::string()
            << std::string(R"({"ok": false, "error": "Cuenta de Google no vinculada"})") << false
            << "Cuenta de Google no vinculada";
        QTest::newRow("reply not an object") << int(E::Token) << std::string() << std::string("42")
                                             << false << "No se pudo entrar con Google.";
    }
    void google_attempt() {
        QFETCH(int, ending);
        QFETCH(std::string, google_text);
        QFETCH(std::string, reply);
        QFETCH(bool, succeeds);
        QFETCH(QString, text);
        FakeHttpServer server;
        serve_json(server, GOOGLE_LOGIN_PATH, 200, reply);
        FakeGoogle google;
        google.end_with(static_cast<FakeGoogle::Ending>(ending), google_text);
        Harness harness(server.base_url(), true, &google);

        QTest::mouseClick(harness.google(), Qt::LeftButton);
        // Unlike a password attempt, a Google attempt disables both buttons.
        QVERIFY(!harness.submit()->isEnabled());
        QVERIFY(!harness.google()->isEnabled());
        QCOMPARE(harness.error_label()->text(),
                 QStringLiteral("Abriendo el navegador para entrar con Google…"));
        QCOMPARE(style_of(harness.error_label()), QStringLiteral("secondary"));
        // The flow is released only after it has been entered, so the checks above certainly saw
        // an attempt that had not ended.
        QTRY_COMPARE(google.calls(), 1);
        google.release();

        if (succeeds) {
            QTRY_COMPARE(harness.successes.size(), std::size_t(1));
            QVERIFY(harness.successes[0] != nullptr);
            QVERIFY(!harness.submit()->isEnabled());
            QVERIFY(!harness.google()->isEnabled());
            const auto body = nlohmann::json::parse(server.requests().at(0).body);
            // Compares the whole object, so any field besides the credential would fail as well.
            QVERIFY(body == nlohmann::json({{"credential", ID_TOKEN}}));
            return;
        }
        QTRY_VERIFY(harness.google()->isEnabled());
        QVERIFY(harness.submit()->isEnabled());
        QCOMPARE(harness.error_label()->text(), text);
        QCOMPARE(style_of(harness.error_label()), QStringLiteral("danger"));
        QVERIFY(harness.successes.empty());
        // The service is called only once Google has given a token.
        const bool had_token = ending == int(FakeGoogle::Ending::Token);
        QCOMPARE(server.requests().size(), std::size_t(had_token ? 1 : 0));
    }

    // A Google failure makes the view ready while a password attempt still runs; that attempt's
    // success then still goes to the window.
    void two_attempts_at_once() {
        FakeHttpServer server;
        serve_stalled(server, PASSWORD_LOGIN_PATH, R"({"ok": true})");
        FakeGoogle google;
        google.end_with(FakeGoogle::Ending::GoogleError, "Google devolvió un error: x.");
        Harness harness(server.base_url(), true, &google);

        harness.fill(QStringLiteral("ana"), PASSWORD);
        QTest::mouseClick(harness.submit(), Qt::LeftButton);
        // The password request has to be at the server before Google is clicked, so that both
        // attempts are really under way when Google's fails.
        QVERIFY(server.wait_for_requests(1));
        QTest::mouseClick(harness.google(), Qt::LeftButton);
        QVERIFY(!harness.google()->isEnabled());
        google.release();

        // Entrar is enabled by Google's failure alone, since the password reply is still held
        // back.
        QTRY_VERIFY(harness.submit()->isEnabled());
        QVERIFY(harness.google()->isEnabled());
        QCOMPARE(harness.error_label()->text(), QStringLiteral("Google devolvió un error: x."));

        server.release_stalled();
        // The password attempt was started first but ends last, and its session is still handed
        // over although the view went back to ready in between.
        QTRY_COMPARE(harness.successes.size(), std::size_t(1));
    }

    // The first success replaces the view; the other attempt ends later. Its failure is dropped
    // with the view, its success still reaches the window.
    void outcome_after_the_view_is_gone_data() {
        QTest::addColumn<bool>("late_success");
        QTest::newRow("late failure dropped") << false;
        QTest::newRow("late success delivered") << true;
    }
    void outcome_after_the_view_is_gone() {
        QFETCH(bool, late_success);
        FakeHttpServer server;
        // The password attempt is the late one: its reply stays back until the view is gone, while
        // Google's is answered at once. The first success is therefore Google's in both rows.
        serve_stalled(server, PASSWORD_LOGIN_PATH,
                      late_success ? R"({"ok": true})" : R"({"ok": false, "error": "tarde"})");
        serve_json(server, GOOGLE_LOGIN_PATH, 200, R"({"ok": true})");
        FakeGoogle google;
        Harness harness(server.base_url(), true, &google);

        harness.fill(QStringLiteral("ana"), PASSWORD);
        QTest::mouseClick(harness.submit(), Qt::LeftButton);
        QVERIFY(server.wait_for_requests(1));
        QTest::mouseClick(harness.google(), Qt::LeftButton);
        google.release();
        QTRY_COMPARE(harness.successes.size(), std::size_t(1));

        // What the window does on a success: the view goes.
        harness.destroy_view();
        server.release_stalled();
        // Once this returns, each outcome has been delivered or dropped, so the count below is
        // final: 2 if the late attempt succeeded, 1 if it failed. The late callback writes to the
        // Harness, which is still there.
        harness.wait_for_attempts_to_end();
        QCOMPARE(harness.successes.size(), std::size_t(late_success ? 2 : 1));
        QVERIFY(harness.window->findChild<LoginView*>() == nullptr);
    }

    void register_link_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("opens");
        QTest::newRow("primary button") << int(Qt::LeftButton) << true;
        QTest::newRow("other button") << int(Qt::RightButton) << false;
    }
    void register_link() {
        QFETCH(int, button);
        QFETCH(bool, opens);
        // The base address has a path of its own, so the expected link shows that "/register" is
        // added after "/base" and does not replace it.
        Harness harness("http://127.0.0.1:8765/base", false);
        // A press without a release is enough to open the link, and only with the left button.
        // Because the recorded list is compared whole, opening it twice would also fail.
        QTest::mousePress(harness.find<QLabel>("register_link"),
                          static_cast<Qt::MouseButton>(button));
        const QStringList expected =
            opens ? QStringList{QStringLiteral("http://127.0.0.1:8765/base/register")}
                  : QStringList{};
        QCOMPARE(harness.opened, expected);
    }
};

// The test class is declared in this source file, so the moc output for its Q_OBJECT has to be
// included below, after the declaration.
QTEST_MAIN(TestLoginView)
#include "test_login_view.moc"
