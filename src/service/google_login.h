// What the login view needs of Google sign-in: whether this build offers it, and one blocking
// attempt that ends with Google's ID token. The real one is GoogleSignIn (google_sign_in.h);
// tests hand in their own.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace orvanta {

// Every foreseen failure of the flow. what() is the Spanish text (UTF-8) that the login view
// shows unchanged.
class GoogleLoginError : public std::exception {
  public:
    explicit GoogleLoginError(std::string message) : _message(std::move(message)) {}
    const char* what() const noexcept override { return _message.c_str(); }

  private:
    std::string _message;
};

// Opens a URL in the user's browser. False, or an exception, when it could not. The flow calls it
// on its own thread; the opener that the login view hands in carries the opening over to the UI
// thread, where the desktop's shell expects it.
using BrowserOpener = std::function<bool(const std::string& url)>;

class GoogleLogin {
  public:
    virtual ~GoogleLogin() = default;

    // Whether the login view offers "Entrar con Google" at all.
    virtual bool available() const = 0;

    // One whole attempt; blocks while the user is in the browser, so never call it on the UI
    // thread. It may be called on several threads at once. Returns the ID token or throws
    // (GoogleLoginError carries the text to show).
    virtual std::string google_login(BrowserOpener open_browser) const = 0;
};

}  // namespace orvanta
