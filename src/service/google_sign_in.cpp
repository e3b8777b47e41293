/*
 * Carries one sign-in attempt from a fresh verifier and state to Google's ID token. google_login
 * opens the loopback listener, sends the browser to an authorization URL built from the listener's
 * port, waits for the redirect, checks it and posts the code to the token endpoint. What an
 * attempt produces stays in local variables, so one const object can run several at once. The
 * verifier and redirect URI made at the start must reach the exchange unchanged. Foreseen failures
 * of an attempt are thrown as GoogleLoginError, while faults in the client file only leave the
 * client values empty.
 */
#include "service/google_sign_in.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <array>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json_members.h"
#include "service/google_sign_in_parts.h"
#include "service/http_client.h"
#include "service/loopback_listener.h"
#include "service/reply_json.h"

namespace orvanta {
namespace {

constexpr const char* TEXT_UNAVAILABLE = "El login con Google no está disponible en esta versión.";
constexpr const char* TEXT_NO_LISTENER =
    "No se pudo preparar la conexión local para entrar con Google.";
constexpr const char* TEXT_NO_BROWSER = "No se pudo abrir el navegador para entrar con Google.";
constexpr const char* TEXT_TIMED_OUT =
    "Se agotó el tiempo de espera; no se completó el inicio de sesión en el navegador.";
constexpr const char* TEXT_CANCELLED = "Has cancelado el inicio de sesión con Google.";
constexpr const char* TEXT_GOOGLE_ERROR = "Google devolvió un error: ";
constexpr const char* TEXT_STATE_MISMATCH =
    "La respuesta de Google no coincide con la petición. Vuelve a intentarlo.";
constexpr const char* TEXT_NO_CODE = "Google no devolvió un código de autorización.";
constexpr const char* TEXT_UNREACHABLE = "No se pudo contactar con Google: ";
// The parenthesis opened here is closed by _id_token_from_reply after it has added the detail.
constexpr const char* TEXT_NO_ID_TOKEN = "Google no devolvió un id_token (";
constexpr const char* DETAIL_UNEXPECTED = "respuesta inesperada";

// 64 bytes become 86 base64url characters, within the 43 to 128 that PKCE allows for a verifier.
constexpr int VERIFIER_BYTES = 64;
constexpr int STATE_BYTES = 16;

std::string base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

template <int Count>
std::string random_base64url() {
    // The buffer is made of 4-byte words. With a Count of 18 it would hold four words, 16 bytes,
    // and the QByteArray below would read two bytes past its end.
    static_assert(Count % 4 == 0);
    std::array<quint32, Count / 4> words{};
    // system() draws from the operating system's secure generator and may be used from several
    // threads, as parallel attempts do.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return base64url(QByteArray(reinterpret_cast<const char*>(words.data()), Count));
}

// A client description is a few hundred bytes; anything far larger is not one, and a path that is
// no regular file (a FIFO, a device) is never read, so that a start cannot hang on it.
constexpr std::uintmax_t MAX_CLIENT_FILE_BYTES = 1024 * 1024;

std::optional<std::string> read_client_file(const std::filesystem::path& client_file) {
    std::error_code error;
    // The overload with an error code does not throw, so a missing file or a denied lookup ends
    // here as "no file".
    if (!std::filesystem::is_regular_file(client_file, error)) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(client_file, error);
    if (error || size > MAX_CLIENT_FILE_BYTES) {
        return std::nullopt;
    }
    std::ifstream file(client_file, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    // If the file shrank after its size was taken, the read comes up short and sets eof and fail
    // but not bad. That is accepted, and the resize below drops the unread zero bytes. If it grew,
    // only the first `size` bytes are read.
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

}  // namespace

// The availability test reads the members, since the parameters have been moved from by then. It
// relies on both texts being declared before GOOGLE_LOGIN_AVAILABLE in the class, because members
// are initialized in declaration order.
GoogleSignIn::GoogleSignIn(std::string client_id, std::string client_secret,
                           GoogleLoginOptions options)
    : GOOGLE_CLIENT_ID(std::move(client_id)),
      GOOGLE_CLIENT_SECRET(std::move(client_secret)),
      GOOGLE_LOGIN_AVAILABLE(!GOOGLE_CLIENT_ID.empty() && !GOOGLE_CLIENT_SECRET.empty()),
      options(std::move(options)) {}

GoogleSignIn GoogleSignIn::load_client(const std::filesystem::path& resource_dir,
                                       GoogleLoginOptions options) {
    auto [id, secret] = GoogleSignInParts::_load_google_client(resource_dir / "google_client.json");
    return GoogleSignIn(std::move(id), std::move(secret), std::move(options));
}

std::pair<std::string, std::string> GoogleSignInParts::_load_google_client(
    const std::filesystem::path& client_file) {
    const std::optional<std::string> text = read_client_file(client_file);
    if (!text) {
        return {};
    }
    const LimitedJson parsed = read_json_text(*text);
    if (!parsed.value || !parsed.value->is_object()) {
        return {};  // also a file that is not JSON, or nests too deeply
    }
    // A missing "installed" is an empty object: both texts empty, like any other fault.
    const auto installed = parsed.value->find("installed");
    if (installed == parsed.value->end() || !installed->is_object()) {
        return {};
    }
    // One text may be empty while the other is not; the constructor needs both before it offers
    // sign-in.
    return {text_or_empty(*installed, "client_id"), text_or_empty(*installed, "client_secret")};
}

std::pair<std::string, std::string> GoogleSignInParts::_google_pkce_pair() {
    std::string verifier = random_base64url<VERIFIER_BYTES>();
    std::string challenge = _pkce_challenge(verifier);
    return {std::move(verifier), std::move(challenge)};
}

// The hash covers the verifier's characters as sent, not the random bytes behind them. The 32-byte
// digest becomes 43 characters.
std::string GoogleSignInParts::_pkce_challenge(const std::string& verifier) {
    return base64url(
        QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256));
}

std::string GoogleSignInParts::_new_state() {
    return random_base64url<STATE_BYTES>();
}

// The authorization request and the code exchange must name the same redirect URI, so google_login
// builds it once and passes it to both.
std::string GoogleSignInParts::_redirect_uri(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string GoogleSignInParts::_authorization_url(const std::string& auth_endpoint,
                                                  const std::string& client_id,
                                                  const std::string& redirect_uri,
                                                  const std::string& challenge,
                                                  const std::string& state) {
    // The endpoint must not carry a query of its own, since the "?" is added here. Only the
    // challenge travels through the browser; the verifier stays in the program until the exchange.
    return auth_endpoint + "?" +
           form_encode({{"client_id", client_id},
                        {"redirect_uri", redirect_uri},
                        {"response_type", "code"},
                        {"scope", GOOGLE_SCOPES},
                        {"code_challenge", challenge},
                        {"code_challenge_method", "S256"},
                        {"state", state},
                        {"prompt", "select_account"}});
}

void GoogleSignInParts::_check_callback(const std::optional<CallbackCapture>& captured,
                                        const std::string& sent_state) {
    // The error checks come first: a cancelled redirect is reported as such even when its
    // state does not match.
    if (!captured) {
        throw GoogleLoginError(TEXT_TIMED_OUT);
    }
    if (captured->error == "access_denied") {
        throw GoogleLoginError(TEXT_CANCELLED);
    }
    if (!captured->error.empty()) {
        throw GoogleLoginError(TEXT_GOOGLE_ERROR + captured->error + ".");
    }
    // Checked before the code is looked at, so a redirect that belongs to another attempt never
    // leads to an exchange.
    if (captured->state != sent_state) {
        throw GoogleLoginError(TEXT_STATE_MISMATCH);
    }
    if (captured->code.empty()) {
        throw GoogleLoginError(TEXT_NO_CODE);
    }
}

// The HTTP status is not consulted: an error reply with a JSON body is explained by its own
// members. For example, {"error":"invalid_grant"} ends the message with "(invalid_grant).".
std::string GoogleSignInParts::_id_token_from_reply(const HttpResult& reply) {
    if (!reply.completed) {
        throw GoogleLoginError(TEXT_UNREACHABLE + reply.error);
    }
    LimitedJson parsed = read_json_text(reply.text());
    if (!parsed.value) {
        throw GoogleLoginError(TEXT_UNREACHABLE + parsed.error);
    }
    // A reply such as [] or 5 is valid JSON but no object. It is treated as an empty one, so the
    // lookups find nothing and the detail becomes DETAIL_UNEXPECTED.
    const nlohmann::json body =
        parsed.value->is_object() ? std::move(*parsed.value) : nlohmann::json::object();
    std::string id_token = text_or_empty(body, "id_token");
    if (!id_token.empty()) {
        return id_token;
    }
    std::string detail = text_or_empty(body, "error_description");
    if (detail.empty()) {
        detail = text_or_empty(body, "error");
    }
    if (detail.empty()) {
        detail = DETAIL_UNEXPECTED;
    }
    throw GoogleLoginError(TEXT_NO_ID_TOKEN + detail + ").");
}

std::string GoogleSignIn::google_login(BrowserOpener open_browser) const {
    using Parts = GoogleSignInParts;
    if (!GOOGLE_LOGIN_AVAILABLE) {
        throw GoogleLoginError(TEXT_UNAVAILABLE);
    }
    const auto [verifier, challenge] = Parts::_google_pkce_pair();
    const std::string state = Parts::_new_state();
    // These two outlive the listener's block because the check and the exchange need them after it
    // has closed.
    std::optional<CallbackCapture> captured;
    std::string redirect_uri;
    {
        // Closed on every path out of this block, before any check runs.
        LoopbackListener listener;
        if (!listener.open()) {
            throw GoogleLoginError(TEXT_NO_LISTENER);
        }
        redirect_uri = Parts::_redirect_uri(listener.port());
        const std::string url = Parts::_authorization_url(options.auth_endpoint, GOOGLE_CLIENT_ID,
                                                          redirect_uri, challenge, state);
        // The listener is already open at this point, so even an immediate redirect finds it.
        if (!Parts::_open_browser(open_browser, url)) {
            throw GoogleLoginError(TEXT_NO_BROWSER);
        }
        captured = listener.wait_for_callback(options.wait_limit);
    }
    // Throws when nothing was captured, which is what makes the dereference of `captured` on the
    // next line valid.
    Parts::_check_callback(captured, state);
    return Parts::_exchange_code(*this, captured->code, verifier, redirect_uri);
}

bool GoogleSignInParts::_open_browser(const BrowserOpener& opener, const std::string& url) {
    try {
        // An empty opener counts as a failure too, without being called.
        return opener && opener(url);
    } catch (...) {
        return false;  // the opener's own error means the same as its report of failure
    }
}

std::string GoogleSignInParts::_exchange_code(const GoogleSignIn& flow, const std::string& code,
                                              const std::string& verifier,
                                              const std::string& redirect_uri) {
    const GoogleLoginOptions& options = flow.options;
    HttpRequest request =
        post_form_request(options.token_endpoint, {{"client_id", flow.GOOGLE_CLIENT_ID},
                                                   {"client_secret", flow.GOOGLE_CLIENT_SECRET},
                                                   {"code", code},
                                                   {"code_verifier", verifier},
                                                   {"grant_type", "authorization_code"},
                                                   {"redirect_uri", redirect_uri}});
    // The same limit applies to connecting and to each silence afterwards. A reply that keeps
    // trickling in would pass both, so call_limit bounds the whole exchange.
    request.connect_timeout = options.token_timeout;
    request.idle_timeout = options.token_timeout;
    request.call_limit = options.token_call_limit;
    request.max_reply_bytes = MAX_GOOGLE_TOKEN_REPLY_BYTES;
    // http_perform reports a failed transfer in its result, and _id_token_from_reply turns that
    // into the exception.
    return _id_token_from_reply(http_perform(request));
}

}  // namespace orvanta
