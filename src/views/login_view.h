// The sign-in screen: user name and password, and Google through the browser when this build
// has Google's client values. Every call runs on a detached thread of its own and comes back to
// the UI thread as a posted call: a failure only while the view still exists, a success always,
// since a second attempt can succeed after the first one has already replaced the view.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/settings.h"
#include "model/posted_calls.h"
#include "service/google_login.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvanta {

class ServiceSession;
class WrappingLabel;

// Opens URLs in the desktop's browser for a thread other than the UI thread: the opening itself is
// posted to `ui_inbox`, whose receiver runs it on the UI thread (the only thread where the
// desktop's shell may be called), and the calling thread waits for the answer for at most
// `wait_limit`. False when the browser could not be opened, when no answer came in time (the
// opening is then not made any more), or when the receiver is gone: its calls are dropped, which
// ends the wait at once.
BrowserOpener browser_opener_on_ui_thread(std::shared_ptr<PostedCalls::Inbox> ui_inbox,
                                          std::chrono::milliseconds wait_limit);

// What the view calls outside itself. Members left empty get the real ones; tests replace them.
struct LoginViewServices {
    std::string base_url = BASE_URL;
    std::function<void(const QString& url)> open_url;
};

class LoginView : public QWidget {
    Q_OBJECT

  public:
    using SuccessCallback = std::function<void(std::shared_ptr<ServiceSession>)>;

    inline static const QString SIGNING_IN_TEXT = QStringLiteral("Entrando…");
    inline static const QString OPENING_BROWSER_TEXT =
        QStringLiteral("Abriendo el navegador para entrar con Google…");
    // A failure of the Google flow that it did not foresee (it has no text of its own).
    inline static const QString GOOGLE_UNEXPECTED_FAILURE_TEXT =
        QStringLiteral("No se pudo completar el inicio de sesión con Google.");

    // A success is posted to `window_inbox` (the window's, which outlives the view), so that it
    // reaches the window even after the view was replaced. "Entrar con Google" is offered when
    // `google` is given and available; its attempts run on their own threads, which share it.
    LoginView(QWidget* window, std::shared_ptr<PostedCalls::Inbox> window_inbox,
              SuccessCallback on_success, std::shared_ptr<const GoogleLogin> google,
              LoginViewServices services = {});
    ~LoginView() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Attempt;

    void _build_layout(bool google_available);
    void _submit();
    void _google_submit();
    void _show_error(const QString& message);
    void _show_progress(const QString& text);
    void _keep_focus_in_form();
    void _open_register_page();
    Attempt _new_attempt();

    static void _do_login(const Attempt& attempt, const std::string& username,
                          const std::string& password);
    static void _do_google_login(const Attempt& attempt);

    SuccessCallback on_success;
    std::shared_ptr<const GoogleLogin> _google;  // null when Google sign-in is not offered
    LoginViewServices _services;
    // Where an attempt's thread posts: failures to the view, successes to the window.
    PostedCalls* _view_calls;
    std::shared_ptr<PostedCalls::Inbox> _window_inbox;
    // Carries the browser's opening to the UI thread through the view's own inbox.
    BrowserOpener _open_browser;

    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    WrappingLabel* error_label = nullptr;
    QPushButton* submit_button = nullptr;
    QPushButton* google_button = nullptr;  // null when Google sign-in is not offered
    QLabel* _register_link = nullptr;
};

}  // namespace orvanta
