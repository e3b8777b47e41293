/*
 * Fetches the user's subdomains through a logged-in session and decides which of them to offer. A
 * request is built, performed by the session and read into a result that holds either the list or
 * a status text. offer_subdomains then works on that list alone, without any network access.
 * Reading goes from the outside in: transfer, JSON text, object, `ok`, then the elements, and the
 * first step that fails sets the status.
 */
#include "service/subdomain_list.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/json_members.h"
#include "service/reply_json.h"
#include "service/service_session.h"

namespace orvanta {
namespace {

using nlohmann::json;

SubdomainListResult failed(std::string status) {
    SubdomainListResult result;
    result.status = std::move(status);
    return result;
}

// For failures below the service's own answer, where the HTTP client or the JSON reader has a
// description to add.
SubdomainListResult failed_with_detail(const std::string& detail) {
    return failed(LIST_FAILED_DETAIL_PREFIX + detail);
}

// An element the program could not hand on (no token, no fqdn) is of no use to the user, so it is
// left out rather than failing the whole list.
std::optional<ListedSubdomain> read_element(const json& element) {
    if (!element.is_object()) return std::nullopt;
    auto name = text_member(element, "name");
    auto fqdn = text_member(element, "fqdn");
    auto token = text_member(element, "token");
    if (!name || !fqdn || !token) return std::nullopt;
    return ListedSubdomain{std::move(*name), std::move(*fqdn), std::move(*token)};
}

// The service's own text is passed on unchanged, even when empty; an `error` of another type gives
// the general text.
SubdomainListResult read_failed_reply(const json& reply) {
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_string()) return failed(LIST_FAILED_TEXT);
    return failed(error->get<std::string>());
}

SubdomainListResult read_listing(const json& reply) {
    SubdomainListResult result;
    const auto subdomains = reply.find("subdomains");
    // A reply that says ok but has no list, or null, is a success with no subdomains. Any other
    // type that is not an array is a failure.
    if (subdomains == reply.end() || subdomains->is_null()) {
        result.ok = true;
        return result;
    }
    if (!subdomains->is_array()) return failed(LIST_FAILED_TEXT);
    result.ok = true;
    for (const json& element : *subdomains) {
        // Unusable elements are skipped, so the result can be ok and still shorter than the array,
        // or even empty.
        if (auto listed = read_element(element)) result.subdomains.push_back(std::move(*listed));
    }
    return result;
}

}  // namespace

HttpRequest subdomain_list_request(const SubdomainListOptions& options) {
    HttpRequest request = get_request(options.base_url + "/api/subdomains");
    // The same value bounds connecting and each silence while data is awaited; `call_limit` bounds
    // the call as a whole.
    request.connect_timeout = options.timeout;
    request.idle_timeout = options.timeout;
    request.call_limit = options.call_limit;
    return request;
}

HttpRequest subdomain_list_request(const std::string& base_url) {
    // Named, so that the default (the global BASE_URL) is never read: this runs on the load
    // thread, which may still run while the program's globals are destroyed.
    return subdomain_list_request(SubdomainListOptions{.base_url = base_url});
}

SubdomainListResult read_subdomain_list(const HttpResult& result) {
    if (!result.completed) return failed_with_detail(result.error);
    const LimitedJson parsed = read_json_text(result.text());
    if (!parsed.value) return failed_with_detail(parsed.error);
    const json& reply = *parsed.value;
    if (!reply.is_object()) return failed(LIST_FAILED_TEXT);
    if (!says_ok(reply)) return read_failed_reply(reply);
    return read_listing(reply);
}

SubdomainListResult fetch_subdomains(ServiceSession& session, const SubdomainListOptions& options) {
    return read_subdomain_list(session.perform(subdomain_list_request(options)));
}

SubdomainListResult fetch_subdomains(ServiceSession& session, const std::string& base_url) {
    return read_subdomain_list(session.perform(subdomain_list_request(base_url)));
}

SubdomainOffer offer_subdomains(const std::vector<ListedSubdomain>& listed,
                                const std::set<std::string>& already_syncing) {
    SubdomainOffer offer;
    // An empty account and one whose subdomains are all syncing both end without rows, so this
    // case is told apart first: only here is the panel link shown.
    if (listed.empty()) {
        offer.status = NO_SUBDOMAINS_TEXT;
        offer.show_panel_link = true;
        return offer;
    }
    for (const ListedSubdomain& subdomain : listed) {
        // Compares the exact fqdn text. With two listed and one of them already syncing, one row
        // remains, in the service's order, and the status is left unset.
        if (!already_syncing.contains(subdomain.fqdn)) offer.rows.push_back(subdomain);
    }
    if (offer.rows.empty()) offer.status = ALL_SYNCED_TEXT;
    return offer;
}

}  // namespace orvanta
