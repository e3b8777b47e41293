/*
 * Signs in, fetches the account's subdomains and adds the wanted ones to the saved list. The two
 * entry points differ only in how they sign a session in; both pass that same session to
 * add_from_session. There the names come from the arguments or from a numbered question, are
 * matched against the account's list, and go to report_and_save. The one write is state.save near
 * the end, so a return before it leaves the saved list as it was.
 */
#include "daemon/add_command.h"

#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "base/text.h"
#include "daemon/console.h"
#include "daemon/saved_list.h"
#include "daemon/terminal.h"
#include "service/google_sign_in.h"
#include "service/login_call.h"
#include "service/service_session.h"
#include "service/subdomain_list.h"
#include "state/wipe.h"

namespace orvanta {

namespace {

constexpr const char* NO_SUBDOMAINS =
    "la cuenta no tiene ningún subdominio DNS dinámico. Créalo en el panel web y vuelve a "
    "ejecutar add.";

// A failed call's text, which the service may leave empty.
std::string or_default(const std::string& text, const char* fallback) {
    return text.empty() ? std::string(fallback) : text;
}

// Numbers start at 1 here, and fqdns_of_answer takes 1 off again, so both must go through `listed`
// in the same order.
void show_listed(const std::vector<ListedSubdomain>& listed, const SubdomainList& saved) {
    std::set<std::string> saved_fqdns;
    for (const SubdomainEntry& entry : saved) saved_fqdns.insert(entry.fqdn());
    say("Subdominios de la cuenta:");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const bool known = saved_fqdns.count(listed[i].fqdn) != 0;
        say("  " + std::to_string(i + 1) + ". " + listed[i].fqdn +
            (known ? "  (ya guardado)" : ""));
    }
}

// The fqdns of the numbers typed, or nullopt (after saying why) for an answer that is not a
// list of numbers from the list.
std::optional<std::vector<std::string>> fqdns_of_answer(
    const std::string& answer, const std::vector<ListedSubdomain>& listed) {
    std::vector<std::string> chosen;
    std::istringstream words(answer);
    std::string word;
    // One bad word refuses the whole answer, even after good numbers. A number typed twice puts
    // its fqdn in `chosen` twice.
    while (words >> word) {
        std::size_t used = 0;
        unsigned long number = 0;
        try {
            // stoul stops at the first character that is no digit, so `used` shows whether the
            // whole word was read: "2x" gives 2 with `used` 1 against a size of 2, and "1,2" is
            // refused the same way. "-1" wraps round to the largest unsigned long and fails the
            // range check below.
            number = std::stoul(word, &used);
        } catch (const std::exception&) {
            // A word read by >> is never empty, so 0 cannot equal its size, and text such as "abc"
            // gets the same complaint as a number off the list.
            used = 0;
        }
        if (used != word.size() || number < 1 || number > listed.size()) {
            complain(word + " no es un número de la lista.");
            return std::nullopt;
        }
        chosen.push_back(listed[number - 1].fqdn);
    }
    if (chosen.empty()) complain("no se eligió ningún subdominio; no se guardó nada.");
    if (chosen.empty()) return std::nullopt;
    return chosen;
}

// The fqdns to add: those given, or those chosen at the terminal from the account's list.
std::optional<std::vector<std::string>> wanted_fqdns(const std::vector<std::string>& given,
                                                     const std::vector<ListedSubdomain>& listed,
                                                     const SubdomainList& saved) {
    // Names given as arguments are not checked here; those the account lacks come back in the
    // outcome's not_in_account.
    if (!given.empty()) return given;
    show_listed(listed, saved);
    // Without a terminal nobody can answer, so the list just shown and an example command let the
    // caller run add again with names. front() needs a non-empty list, which add_from_session has
    // made sure of.
    if (!input_is_terminal()) {
        complain(
            "indica qué subdominios guardar después de add, por ejemplo: "
            "orvanta-syncd add --user NOMBRE " +
            listed.front().fqdn);
        return std::nullopt;
    }
    const std::optional<std::string> answer = read_answer_line(
        "Números de los subdominios que quieres guardar, separados por espacios: ");
    if (!answer) return std::nullopt;
    return fqdns_of_answer(*answer, listed);
}

// All or nothing: a single fqdn outside the account means no save, even if the others are fine.
// `list` is the caller's own copy, so any change made to it is dropped on that path.
int report_and_save(ServiceState& state, SubdomainList& list, const AddOutcome& outcome) {
    for (const std::string& fqdn : outcome.not_in_account) {
        complain(fqdn + " no es un subdominio de esta cuenta.");
    }
    if (!outcome.not_in_account.empty()) {
        complain("no se guardó nada.");
        return 1;
    }
    for (const std::string& fqdn : outcome.already_saved) say("Ya estaba guardado: " + fqdn);
    // Names that were all saved before count as success, with no write.
    if (outcome.added.empty()) return 0;
    try {
        state.save(list);
    } catch (const SaveError& error) {
        complain(std::string("No se pudo guardar la configuración: ") + error.what());
        return 1;
    }
    // Said only after save has returned, so a failed save never reports a name as stored.
    for (const std::string& fqdn : outcome.added) say("Guardado: " + fqdn);
    return 0;
}

// The part after a successful login: list, choose, save.
int add_from_session(ServiceState& state, ServiceSession& session,
                     const std::vector<std::string>& fqdns) {
    const SubdomainListResult result = fetch_subdomains(session);
    if (!result.ok) {
        complain(or_default(result.status, LIST_FAILED_TEXT));
        return 1;
    }
    if (result.subdomains.empty()) {
        complain(NO_SUBDOMAINS);
        return 1;
    }
    // Loaded before the choice because show_listed marks the names already in it; the same copy
    // then receives the additions and is saved.
    SubdomainList list = state.load();
    const std::optional<std::vector<std::string>> wanted =
        wanted_fqdns(fqdns, result.subdomains, list);
    if (!wanted) return 1;
    const AddOutcome outcome = add_listed_subdomains(list, result.subdomains, *wanted);
    return report_and_save(state, list, outcome);
}

// The port of the loopback redirect that Google's page will send the browser to.
std::string redirect_port(const std::string& url) {
    const QUrlQuery query(QUrl(QString::fromStdString(url)));
    const QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    const int port = redirect.port();
    // QUrl::port() is -1 when the address names no port; the empty string then makes
    // print_authorization_url leave out the SSH hint.
    return port > 0 ? std::to_string(port) : std::string();
}

// Instead of a browser, which a service's machine may not have: the address to open wherever
// the person is, also through an SSH port forward.
bool print_authorization_url(const std::string& url) {
    say("Abre esta dirección en un navegador para entrar con Google:");
    say("");
    say("  " + url);
    say("");
    const std::string port = redirect_port(url);
    if (!port.empty()) {
        // Both ends of the forward use the same number, because the browser goes to the port
        // written in the redirect address.
        say("Si el navegador está en otro equipo, reenvía antes el puerto " + port +
            " por SSH: ssh -L " + port + ":127.0.0.1:" + port + " ESTE_EQUIPO");
    }
    // Whole minutes by integer division: 180 seconds gives 3, and 200 would also show 3.
    say("Esperando la respuesta del navegador (hasta " +
        std::to_string(GOOGLE_LOGIN_TIMEOUT_SECONDS / 60) + " minutos)…");
    return true;
}

}  // namespace

int add_with_password(ServiceState& state, const std::string& user,
                      const std::vector<std::string>& fqdns) {
    std::optional<std::string> password = read_secret_line("Contraseña de " + user + ": ");
    if (!password || password->empty()) {
        complain("no se recibió ninguna contraseña.");
        return 1;
    }
    auto session = std::make_shared<ServiceSession>();
    // Only the user name is trimmed; the password goes as read, since spaces may belong to it.
    const LoginOutcome login = password_login(*session, std::string(trimmed(user)), *password);
    // Wiped before the outcome is looked at, so this copy is gone on a refused login as well as
    // during the listing and the question that follow.
    wipe(*password);
    if (!login.ok) {
        complain(or_default(login.message, PASSWORD_LOGIN_FAILED_TEXT));
        return 1;
    }
    return add_from_session(state, *session, fqdns);
}

int add_with_google(ServiceState& state, const std::filesystem::path& resource_dir,
                    const std::vector<std::string>& fqdns) {
    const GoogleSignIn google = GoogleSignIn::load_client(resource_dir);
    if (!google.GOOGLE_LOGIN_AVAILABLE) {
        complain("no se puede entrar con Google: falta " +
                 (resource_dir / "google_client.json").string() + " o no es válido.");
        return 1;
    }
    std::string id_token;
    try {
        // Takes print_authorization_url in place of a browser launcher. Only GoogleLoginError
        // becomes a message and status 1 here; another exception would leave this function.
        id_token = google.google_login(print_authorization_url);
    } catch (const GoogleLoginError& error) {
        complain(error.what());
        return 1;
    }
    auto session = std::make_shared<ServiceSession>();
    const LoginOutcome login = google_credential_login(*session, id_token);
    // As with the password, the token is needed for this one call, and the session carries the
    // sign-in from there.
    wipe(id_token);
    if (!login.ok) {
        complain(or_default(login.message, GOOGLE_LOGIN_FAILED_TEXT));
        return 1;
    }
    return add_from_session(state, *session, fqdns);
}

}  // namespace orvanta
