// The service on 127.0.0.1 as the main window's tests need it: every sign-in (password or Google)
// succeeds with a session cookie of its own ("orvanta_session=s1", "s2", …), and the list call
// lists the fqdns the test set. A Google flow that waits at a gate stands in for the browser.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.h"
#include "app_fixture.h"
#include "service/login_call.h"
#include "support/fake_http_server.h"

namespace orvanta::testing {

class FakeService {
  public:
    FakeService() {
        for (const char* path : {PASSWORD_LOGIN_PATH, GOOGLE_LOGIN_PATH}) {
            const bool password = path == std::string(PASSWORD_LOGIN_PATH);
            server.on(FakeHttpServer::POST, path,
                      [this, password](const httplib::Request&, httplib::Response& response) {
                          if (password && stall_password_logins) server.stall_until_released();
                          std::lock_guard lock(_mutex);
                          response.set_header(
                              "Set-Cookie",
                              "orvanta_session=s" + std::to_string(++_logins) + "; Path=/");
                          response.set_content(R"({"ok": true})", "application/json");
                      });
        }
        server.on(FakeHttpServer::GET, "/api/subdomains",
                  [this](const httplib::Request&, httplib::Response& response) {
                      response.set_content(_listing(), "application/json");
                  });
    }

    // What the list call answers from now on.
    void list(const std::vector<std::string>& fqdns) {
        std::lock_guard lock(_mutex);
        _fqdns = fqdns;
    }

    // The session cookie of the latest list call.
    std::string last_list_cookie() const {
        std::string cookie;
        for (const RecordedRequest& request : server.requests()) {
            if (request.path == "/api/subdomains") cookie = request.header("Cookie");
        }
        return cookie;
    }

    FakeHttpServer server;
    // A password sign-in then waits for server.release_stalled() before it answers.
    std::atomic<bool> stall_password_logins = false;

  private:
    std::string _listing() {
        std::lock_guard lock(_mutex);
        nlohmann::json subdomains = nlohmann::json::array();
        for (const std::string& fqdn : _fqdns) {
            subdomains.push_back({{"name", "n"}, {"fqdn", fqdn}, {"token", "tok-" + fqdn}});
        }
        return nlohmann::json({{"ok", true}, {"subdomains", subdomains}}).dump();
    }

    std::mutex _mutex;
    std::vector<std::string> _fqdns;
    int _logins = 0;
};

// Google sign-in whose attempts wait until the test opens the gate, then hand over an ID token.
// Its state outlives it, and going opens the gate, so that no attempt's thread waits for ever.
class GatedGoogle {
  public:
    ~GatedGoogle() { open(); }

    void open() {
        {
            std::lock_guard lock(_state->mutex);
            _state->open = true;
        }
        _state->changed.notify_all();
    }
    int attempts() const {
        std::lock_guard lock(_state->mutex);
        return _state->attempts;
    }
    std::shared_ptr<const GoogleLogin> login() const { return std::make_shared<Login>(_state); }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int attempts = 0;
    };

    class Login : public GoogleLogin {
      public:
        explicit Login(std::shared_ptr<State> state) : _state(std::move(state)) {}
        bool available() const override { return true; }
        std::string google_login(BrowserOpener) const override {
            std::unique_lock lock(_state->mutex);
            ++_state->attempts;
            _state->changed.wait(lock, [this] { return _state->open; });
            return "id-token";
        }

      private:
        std::shared_ptr<State> _state;
    };

    std::shared_ptr<State> _state = std::make_shared<State>();
};

// Types a user name and password into the login view the window shows and presses "Entrar".
inline bool submit_password(App& app) {
    auto* user = in_view<QLineEdit>(app, QStringLiteral("username"));
    auto* password = in_view<QLineEdit>(app, QStringLiteral("password"));
    auto* submit = in_view<QPushButton>(app, QStringLiteral("login_button"));
    if (!user || !password || !submit) return false;
    QTest::keyClicks(user, QStringLiteral("ana"));
    QTest::keyClicks(password, QStringLiteral("clave"));
    QTest::mouseClick(submit, Qt::LeftButton);
    return true;
}

// Signs in with a user name and password; true once the picker shows.
inline bool sign_in(App& app) {
    if (!submit_password(app)) return false;
    if (QTest::qWaitFor([&app] { return shown(app) == QLatin1String("picker"); }, 10000)) {
        return true;
    }
    qWarning("sign-in failed: %s", qPrintable(text_in_view(app, QStringLiteral("error_label"))));
    return false;
}

// Presses "Sincronizar este" on the picker's row of `fqdn` once the list shows it.
inline bool choose(App& app, const QString& fqdn) {
    QPushButton* button = nullptr;
    const bool listed = QTest::qWaitFor(
        [&] {
            QWidget* view = shown_view(app);
            if (!view) return false;
            for (QWidget* row : view->findChildren<QWidget*>(QStringLiteral("subdomain_row"))) {
                auto* label = row->findChild<QLabel*>(QStringLiteral("fqdn_label"));
                if (label && label->text() == fqdn) {
                    button = row->findChild<QPushButton*>(QStringLiteral("choose_button"));
                }
            }
            return button != nullptr;
        },
        10000);
    if (!listed) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return shown(app) == QLatin1String("dashboard");
}

// Clicks the button named `name` in the shown view.
inline bool click(App& app, const char* name) {
    auto* button = in_view<QPushButton>(app, QLatin1String(name));
    if (!button) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// The fqdns of the shown dashboard's rows, in order.
inline QStringList dashboard_rows(App& app) {
    QStringList fqdns;
    QWidget* view = shown_view(app);
    if (!view) return fqdns;
    for (QWidget* row : view->findChildren<QWidget*>(QStringLiteral("row"))) {
        fqdns << row->property("fqdn").toString();
    }
    return fqdns;
}

// Removes the dashboard's only row, saying yes to the question; true once no row is left.
inline bool remove_the_only_row(App& app) {
    answer_next_question(QMessageBox::Yes);
    if (!click(app, "remove_button")) return false;
    return dashboard_rows(app).isEmpty();
}

}  // namespace orvanta::testing
