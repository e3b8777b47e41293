#include "views/login_view.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QWidgetItem>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "base/detached_thread.h"
#include "model/posted_calls.h"
#include "service/login_call.h"
#include "service/service_session.h"
#include "views/theme.h"
#include "views/view_parts.h"
#include "views/wrapping_label.h"

namespace orvanta {

// Everything an attempt's thread needs, copied when the attempt starts: the thread never reads
// the view, which may be gone by the time the call ends.
struct LoginView::Attempt {
    LoginCallOptions options;
    std::shared_ptr<const GoogleLogin> google;
    BrowserOpener open_browser;
    SuccessCallback on_success;
    LoginView* view = nullptr;  // used only inside calls run by the view's own receiver
    std::shared_ptr<PostedCalls::Inbox> view_inbox;
    std::shared_ptr<PostedCalls::Inbox> window_inbox;

    void post_failure(const std::string& message) const {
        view_inbox->post(
            [view = view, text = QString::fromStdString(message)] { view->_show_error(text); });
    }

    // To the window: a success reaches it even after the view was replaced.
    void post_success(std::shared_ptr<ServiceSession> session) const {
        window_inbox->post(
            [callback = on_success, session = std::move(session)] { callback(session); });
    }
};

namespace {

constexpr int ERROR_WRAP_WIDTH = 320;
constexpr int FIELD_WIDTH_CHARACTERS = 30;
constexpr int ROW_COUNT = 11;

const QString HINT_TEXT =
    QStringLiteral("Entra con tu cuenta para elegir qué subdominio sincronizar.");
const QString REGISTER_TEXT = QStringLiteral("¿No tienes cuenta? Créala en Orvanta");

// One grid cell's widget with its own gap above and below it inside its row: the rows of the
// form each have their own spacing rather than one spacing for the whole grid.
class PaddedItem : public QLayoutItem {
  public:
    PaddedItem(QWidget* widget, int above, int below, Qt::Alignment alignment)
        : QLayoutItem(alignment), _item(widget), _above(above), _below(below) {
        _item.setAlignment(alignment);
    }

    QSize sizeHint() const override { return padded(_item.sizeHint()); }
    QSize minimumSize() const override { return padded(_item.minimumSize()); }
    QSize maximumSize() const override {
        QSize size = _item.maximumSize();
        if (size.height() < QWIDGETSIZE_MAX - padding()) size.rheight() += padding();
        return size;
    }
    Qt::Orientations expandingDirections() const override { return _item.expandingDirections(); }
    bool hasHeightForWidth() const override { return _item.hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return _item.hasHeightForWidth() ? _item.heightForWidth(width) + padding() : -1;
    }
    void setGeometry(const QRect& rect) override {
        _item.setGeometry(rect.adjusted(0, _above, 0, -_below));
    }
    QRect geometry() const override { return _item.geometry().adjusted(0, -_above, 0, _below); }
    bool isEmpty() const override { return _item.isEmpty(); }
    QWidget* widget() const override { return _item.widget(); }
    void invalidate() override { _item.invalidate(); }
    QSizePolicy::ControlTypes controlTypes() const override { return _item.controlTypes(); }

  private:
    int padding() const { return _above + _below; }
    QSize padded(QSize size) const { return {size.width(), size.height() + padding()}; }

    QWidgetItem _item;
    int _above;
    int _below;
};

struct Cell {
    int row;
    bool both_columns;
    Qt::Alignment alignment;  // none: stretched across
    int above;
    int below;
};

void place(QGridLayout* grid, QWidget* widget, const Cell& cell) {
    grid->addItem(new PaddedItem(widget, cell.above, cell.below, cell.alignment), cell.row, 0, 1,
                  cell.both_columns ? 2 : 1, cell.alignment);
}

QLineEdit* make_field(const QString& caption, QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setAccessibleName(caption);
    apply_theme_sheet(field);
    field->setMinimumWidth(field->fontMetrics().averageCharWidth() * FIELD_WIDTH_CHARACTERS);
    return field;
}

// Runs an attempt's work; whatever escapes it still ends the attempt with a text, since an
// exception leaving a detached thread would end the whole program.
template <typename Work>
void run_to_an_outcome(const auto& attempt, const char* fallback_text, Work&& work) {
    try {
        work();
    } catch (...) {
        attempt.post_failure(fallback_text);
    }
}

// A thread that cannot be started (the system is out of them) must not take the program down.
bool start_detached(std::function<void()> work) {
    return !start_thread(start_detached_thread, std::move(work));
}

bool open_in_desktop_browser(const std::string& url) {
    return QDesktopServices::openUrl(
        QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
}

// The answer to one opening handed to the UI thread, shared by the thread that waits for it and
// the call that gives it.
class BrowserAnswer {
  public:
    // The first answer counts.
    void give(bool opened) {
        {
            std::lock_guard lock(_mutex);
            if (!_opened) _opened = opened;
        }
        _changed.notify_all();
    }

    // Nothing when no answer came within `limit`; the opening is then given up.
    std::optional<bool> wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(_mutex);
        if (!_changed.wait_for(lock, limit, [this] { return _opened.has_value(); })) {
            _given_up = true;
            return std::nullopt;
        }
        return _opened;
    }

    bool given_up() {
        std::lock_guard lock(_mutex);
        return _given_up;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::optional<bool> _opened;
    bool _given_up = false;
};

// Owned by the posted call alone: when that call ends without having answered (it was dropped
// unrun because its receiver is gone), the waiting thread hears "not opened" at once.
class AnswerDuty {
  public:
    explicit AnswerDuty(std::shared_ptr<BrowserAnswer> answer) : _answer(std::move(answer)) {}
    ~AnswerDuty() { _answer->give(false); }
    AnswerDuty(const AnswerDuty&) = delete;
    AnswerDuty& operator=(const AnswerDuty&) = delete;

    BrowserAnswer& answer() { return *_answer; }

  private:
    std::shared_ptr<BrowserAnswer> _answer;
};

// Runs on the UI thread.
void open_and_answer(AnswerDuty& duty, const std::string& url) {
    if (duty.answer().given_up()) return;
    bool opened = false;
    try {
        opened = open_in_desktop_browser(url);
    } catch (...) {
        opened = false;  // nothing may escape into the event loop
    }
    duty.answer().give(opened);
}

}  // namespace

BrowserOpener browser_opener_on_ui_thread(std::shared_ptr<PostedCalls::Inbox> ui_inbox,
                                          std::chrono::milliseconds wait_limit) {
    return [ui_inbox = std::move(ui_inbox), wait_limit](const std::string& url) {
        auto answer = std::make_shared<BrowserAnswer>();
        ui_inbox->post(
            [duty = std::make_shared<AnswerDuty>(answer), url] { open_and_answer(*duty, url); });
        return answer->wait_for(wait_limit).value_or(false);
    };
}

LoginView::LoginView(QWidget* window, std::shared_ptr<PostedCalls::Inbox> window_inbox,
                     SuccessCallback on_success, std::shared_ptr<const GoogleLogin> google,
                     LoginViewServices services)
    : QWidget(window),
      on_success(std::move(on_success)),
      _google(google && google->available() ? std::move(google) : nullptr),
      _services(std::move(services)),
      _view_calls(new PostedCalls(this)),
      _window_inbox(std::move(window_inbox)),
      // The view's own receiver: once the view is gone, an attempt that still wants the browser
      // gets "not opened" at once instead of waiting for a UI that will never answer.
      _open_browser(browser_opener_on_ui_thread(
          _view_calls->inbox(), std::chrono::seconds(GOOGLE_LOGIN_TIMEOUT_SECONDS))) {
    setObjectName(QStringLiteral("login_view"));
    if (!_services.open_url) {
        _services.open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    }
    _build_layout(_google != nullptr);
    _username->setFocus(Qt::OtherFocusReason);
}

LoginView::~LoginView() {
    _view_calls->close();
}

void LoginView::_build_layout(bool google_available) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(VIEW_PADDING, VIEW_PADDING, VIEW_PADDING, VIEW_PADDING);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);

    place(grid, brand_header(this), {0, true, Qt::AlignLeft, 0, 4});
    place(grid, plain_label(HINT_TEXT, QStringLiteral("secondary"), this, "hint_label"),
          {1, true, Qt::AlignLeft, 0, 20});

    const QString user_caption = QStringLiteral("Usuario");
    auto* user_label = plain_label(user_caption, {}, this, "username_caption");
    _username = make_field(user_caption, this, "username");
    user_label->setBuddy(_username);
    place(grid, user_label, {2, false, Qt::AlignLeft, 0, 0});
    place(grid, _username, {3, true, {}, 2, 12});

    const QString password_caption = QStringLiteral("Contraseña");
    auto* password_label = plain_label(password_caption, {}, this, "password_caption");
    _password = make_field(password_caption, this, "password");
    _password->setEchoMode(QLineEdit::Password);
    password_label->setBuddy(_password);
    place(grid, password_label, {4, false, Qt::AlignLeft, 0, 0});
    place(grid, _password, {5, true, {}, 2, 16});

    error_label = new WrappingLabel(QString(), ERROR_WRAP_WIDTH, this);
    error_label->setObjectName(QStringLiteral("error_label"));
    apply_style(error_label, QStringLiteral("danger"));
    place(grid, error_label, {6, true, Qt::AlignLeft, 0, 0});

    submit_button =
        styled_button(QStringLiteral("Entrar"), QStringLiteral("primary"), this, "login_button");
    place(grid, submit_button, {7, true, {}, 12, 0});

    if (google_available) {
        place(
            grid,
            plain_label(QStringLiteral("o"), QStringLiteral("secondary"), this, "separator_label"),
            {8, true, Qt::AlignHCenter, 10, 0});
        google_button = styled_button(QStringLiteral("Entrar con Google"),
                                      QStringLiteral("info-outline"), this, "google_button");
        place(grid, google_button, {9, true, {}, 8, 0});
        connect(google_button, &QPushButton::clicked, this, &LoginView::_google_submit);
    }

    _register_link = plain_label(REGISTER_TEXT, QStringLiteral("info"), this, "register_link");
    _register_link->setAccessibleName(REGISTER_TEXT);
    _register_link->setCursor(Qt::PointingHandCursor);
    _register_link->installEventFilter(this);
    place(grid, _register_link, {10, true, Qt::AlignHCenter, 14, 0});

    // The form keeps its natural height at the top; what is left over stays below it.
    grid->setRowStretch(ROW_COUNT, 1);

    connect(submit_button, &QPushButton::clicked, this, &LoginView::_submit);
    connect(_username, &QLineEdit::returnPressed, _password,
            [this] { _password->setFocus(Qt::TabFocusReason); });
    // While an attempt holds "Entrar" disabled, Enter starts no second one.
    connect(_password, &QLineEdit::returnPressed, this, [this] {
        if (submit_button->isEnabled()) _submit();
    });
}

bool LoginView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _register_link && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        _open_register_page();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LoginView::_open_register_page() {
    _services.open_url(QString::fromStdString(_services.base_url + "/register"));
}

LoginView::Attempt LoginView::_new_attempt() {
    Attempt attempt;
    attempt.options.base_url = _services.base_url;
    attempt.google = _google;
    attempt.open_browser = _open_browser;
    attempt.on_success = on_success;
    attempt.view = this;
    attempt.view_inbox = _view_calls->inbox();
    attempt.window_inbox = _window_inbox;
    return attempt;
}

void LoginView::_show_progress(const QString& text) {
    error_label->set_text(text);
    apply_style(error_label, QStringLiteral("secondary"));
}

void LoginView::_submit() {
    const auto credentials = read_login_form(_username->text(), _password->text());
    if (!credentials) {
        error_label->set_text(QString::fromUtf8(LOGIN_FORM_INCOMPLETE_TEXT));
        apply_style(error_label, QStringLiteral("danger"));
        return;
    }
    _keep_focus_in_form();
    submit_button->setEnabled(false);
    _show_progress(SIGNING_IN_TEXT);
    if (!start_detached(
            [attempt = _new_attempt(), username = credentials->username,
             password = credentials->password] { _do_login(attempt, username, password); })) {
        _show_error(QString::fromUtf8(PASSWORD_LOGIN_FAILED_TEXT));
    }
}

void LoginView::_keep_focus_in_form() {
    // A button that disables itself hands the focus to the next one, where a second Enter would
    // start the other kind of attempt; the password field ignores Enter while one runs.
    const bool on_button =
        submit_button->hasFocus() || (google_button != nullptr && google_button->hasFocus());
    if (on_button) _password->setFocus(Qt::OtherFocusReason);
}

void LoginView::_do_login(const Attempt& attempt, const std::string& username,
                          const std::string& password) {
    run_to_an_outcome(attempt, PASSWORD_LOGIN_FAILED_TEXT, [&] {
        auto session = std::make_shared<ServiceSession>();
        const LoginOutcome outcome = password_login(*session, username, password, attempt.options);
        if (!outcome.ok) {
            attempt.post_failure(outcome.message);
            return;
        }
        attempt.post_success(std::move(session));
    });
}

void LoginView::_google_submit() {
    _keep_focus_in_form();
    submit_button->setEnabled(false);
    google_button->setEnabled(false);
    _show_progress(OPENING_BROWSER_TEXT);
    if (!start_detached([attempt = _new_attempt()] { _do_google_login(attempt); })) {
        _show_error(QString::fromUtf8(GOOGLE_LOGIN_FAILED_TEXT));
    }
}

void LoginView::_do_google_login(const Attempt& attempt) {
    std::string id_token;
    try {
        id_token = attempt.google->google_login(attempt.open_browser);
    } catch (const GoogleLoginError& error) {
        attempt.post_failure(error.what());
        return;
    } catch (...) {
        attempt.post_failure(GOOGLE_UNEXPECTED_FAILURE_TEXT.toStdString());
        return;
    }
    run_to_an_outcome(attempt, GOOGLE_LOGIN_FAILED_TEXT, [&] {
        // Made only now: the session of an attempt starts once Google has answered.
        auto session = std::make_shared<ServiceSession>();
        const LoginOutcome outcome = google_credential_login(*session, id_token, attempt.options);
        if (!outcome.ok) {
            attempt.post_failure(outcome.message);
            return;
        }
        attempt.post_success(std::move(session));
    });
}

void LoginView::_show_error(const QString& message) {
    error_label->set_text(message);
    apply_style(error_label, QStringLiteral("danger"));
    submit_button->setEnabled(true);
    if (google_button != nullptr) google_button->setEnabled(true);
}

}  // namespace orvanta
