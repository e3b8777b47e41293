// The account's dynamic-DNS subdomains as the service lists them, and what the picker makes of
// that list. Only the reply's body decides; the HTTP status code is never looked at.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/settings.h"
#include "service/http_client.h"

namespace orvanta {

class ServiceSession;

// One element of the list reply, as the service sent it. The token is a credential: it is handed
// on with a choice and never shown.
struct ListedSubdomain {
    std::string name;
    std::string fqdn;
    std::string token;

    bool operator==(const ListedSubdomain&) const = default;
};

inline constexpr const char* LIST_FAILED_TEXT = "No se pudo cargar la lista.";
// Followed by the HTTP client's or the JSON reader's own description of the failure.
inline constexpr const char* LIST_FAILED_DETAIL_PREFIX = "No se pudo cargar la lista: ";
inline constexpr const char* NO_SUBDOMAINS_TEXT =
    "Todavía no tienes ningún subdominio DNS dinámico. Créalo en el panel web y vuelve a abrir "
    "esta app.";
inline constexpr const char* ALL_SYNCED_TEXT = "Ya estás sincronizando todos tus subdominios.";

struct SubdomainListResult {
    bool ok = false;
    // When ok: the usable elements, in the service's order, duplicates kept.
    std::vector<ListedSubdomain> subdomains;
    // When not ok: the status line's text. It may be empty (the service's `error` was "").
    std::string status;
};

struct SubdomainListOptions {
    std::string base_url = BASE_URL;
    // Connection set-up and every wait for reply data.
    std::chrono::milliseconds timeout{SERVICE_TIMEOUT_SECONDS * 1000};
    // The whole call.
    std::chrono::milliseconds call_limit{SERVICE_CALL_LIMIT_SECONDS * 1000};
};

// GET base_url + "/api/subdomains": no query, no body, no headers of its own; the service's
// timeouts unless the options say otherwise.
HttpRequest subdomain_list_request(const SubdomainListOptions& options);
HttpRequest subdomain_list_request(const std::string& base_url);

// Reads a finished (or failed) list call:
// - the call failed, or the body is not JSON (also JSON nested deeper than MAX_JSON_NESTING):
//   the failure text with the client's or the reader's detail (never the excerpt of the body
//   that the reader quotes);
// - the body is JSON but not an object: the plain failure text;
// - `ok` is not the boolean true: `error` when it is a text (even an empty one), otherwise the
//   plain failure text;
// - `subdomains` missing or null: an empty list; neither an array nor null: the plain failure
//   text; elements that are not objects with `name`, `fqdn` and `token` as texts are left out.
SubdomainListResult read_subdomain_list(const HttpResult& result);

// Blocks for the whole call: background threads only. The session's cookies go with it.
SubdomainListResult fetch_subdomains(ServiceSession& session, const SubdomainListOptions& options);
SubdomainListResult fetch_subdomains(ServiceSession& session,
                                     const std::string& base_url = BASE_URL);

// What the picker shows for a loaded list.
struct SubdomainOffer {
    // The listed subdomains whose fqdn (exact, case-sensitive text) is not already saved, in the
    // service's order; a subdomain listed twice is offered twice.
    std::vector<ListedSubdomain> rows;
    std::string status;            // empty while rows are offered
    bool show_panel_link = false;  // only when the account has no subdomain at all
};

SubdomainOffer offer_subdomains(const std::vector<ListedSubdomain>& listed,
                                const std::set<std::string>& already_syncing);

}  // namespace orvanta
