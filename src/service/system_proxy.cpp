/*
 * Picks the proxy for a URL from up to three sources in turn: the environment, the platform's
 * answer through Qt, then the manual Internet settings. A proxy variable ends the search at once,
 * and the manual settings are read only when the Qt step comes out as Direct. Qt is asked on a
 * detached thread that shares a mutex-guarded PendingLookup with the waiting call, so a slow
 * answer costs no more than the limit. The manual path tests the host against the bypass list,
 * picks the server entry for the scheme and parses it into a route.
 */
#include "service/system_proxy.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/detached_thread.h"
#include "base/text.h"

namespace orvanta {
namespace {

// What a lookup thread and the call waiting for it share; the thread holds it for as long as it
// runs, also after a call that stopped waiting has returned.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
    // Empty until the look-up has answered. The waiting call tests this and not the notification
    // alone, so an answer that comes before the wait begins is not lost.
    std::optional<ProxyRoute> route;
};

ProxyRoute direct_route() {
    ProxyRoute route;
    route.kind = ProxyRoute::Kind::Direct;
    return route;
}

ProxyRoute proxy_route(ProxyRoute::Kind kind, const QNetworkProxy& proxy) {
    ProxyRoute route;
    route.kind = kind;
    route.host = proxy.hostName().toStdString();
    route.port = proxy.port();
    route.user = proxy.user().toStdString();
    route.password = proxy.password().toStdString();
    return route;
}

// The entries of a list that Windows separates with ';' (people also write ',' or spaces),
// trimmed and in lower case, empty ones left out.
std::vector<std::string> list_entries(std::string_view list) {
    std::vector<std::string> entries;
    std::string entry;
    // The added ';' closes the last entry, so nothing is left to store after the loop: "A; b,,"
    // gives "a" and "b".
    for (char c : std::string(list) + ";") {
        if (c == ';' || c == ',' || is_ascii_space(c)) {
            if (!entry.empty()) entries.push_back(ascii_lower(entry));
            entry.clear();
        } else {
            entry += c;
        }
    }
    return entries;
}

// `pattern` against all of `text`, '*' matching any run of characters.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    // Position of the latest '*' in the pattern; `resume` is where the text after that star's run
    // was last tried. A mismatch goes back only to this star and lets it take one character more.
    // With "*.lan" against "a.b.lan" the star first takes "a", fails at 'b', and ends up taking
    // "a.b".
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so what remains of the pattern may only have been stars.
    return p == pattern.size();
}

// Expects a host in lower case and an IPv6 address without brackets, which is how
// manual_proxy_route gets it from QUrl.
bool is_loopback(const std::string& host) {
    return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

bool bypassed(const std::string& host, const std::string& override_list) {
    if (is_loopback(host)) return true;
    for (std::string entry : list_entries(override_list)) {
        if (entry == "<local>") {
            // An IPv6 address has no dot either; the colon test keeps it from counting as a local
            // name.
            if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) {
                return true;
            }
            continue;
        }
        if (const std::size_t scheme = entry.find("://"); scheme != std::string::npos) {
            entry.erase(0, scheme + 3);
        }
        if (wildcard_match(entry, host)) return true;
    }
    return false;
}

// "host:port", "[v6]:port" or "host" (port 80), after an optional "http://".
std::optional<ProxyRoute> server_route(std::string server) {
    if (const std::size_t scheme = server.find("://"); scheme != std::string::npos) {
        server.erase(0, scheme + 3);
    }
    while (!server.empty() && server.back() == '/') server.pop_back();
    ProxyRoute route;
    route.kind = ProxyRoute::Kind::Http;
    route.port = 80;
    const std::size_t bracket = server.rfind(']');
    const std::size_t colon = server.rfind(':');
    // A colon introduces a port only when it comes after the closing bracket. "[::1]:8080" gives
    // host "::1" and port 8080, while "[::1]" keeps port 80.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = server.substr(colon + 1);
        // At most five digits reach std::stoi, so it can neither overflow nor throw; a value such
        // as 70000 is turned down by the range check below.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        route.port = std::stoi(port);
        server.erase(colon);
    }
    if (server.size() >= 2 && server.front() == '[' && server.back() == ']') {
        server = server.substr(1, server.size() - 2);
    }
    if (server.empty() || route.port <= 0 || route.port > 65535) return std::nullopt;
    route.host = server;
    return route;
}

// The server of a ProxyServer value for `scheme`: its "scheme=" entry, else one that names no
// scheme (which serves them all). SOCKS entries ("socks=") are Windows' SOCKS4, left out.
std::optional<std::string> server_for(const std::string& proxy_server, const std::string& scheme) {
    // The first entry without a scheme, held back because a matching "scheme=" entry may still
    // follow. From "proxy:3128;https=other:8443", https gets "other:8443" and http gets
    // "proxy:3128".
    std::optional<std::string> any;
    for (const std::string& entry : list_entries(proxy_server)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (!any) any = entry;
        } else if (entry.substr(0, equals) == scheme) {
            return entry.substr(equals + 1);
        }
    }
    return any;
}

ProxyRoute look_up(const std::string& url) {
    const QNetworkProxyQuery query(QUrl(QString::fromStdString(url)));
    return route_from_qt(QNetworkProxyFactory::systemProxyForQuery(query));
}

}  // namespace

std::string ProxyRoute::address() const {
    return host + ":" + std::to_string(port);
}

bool proxy_set_in_environment() {
    // HTTP_PROXY in capitals is left out because curl honours that variable in lower case only.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

ProxyRoute route_from_qt(const QList<QNetworkProxy>& proxies) {
    for (const QNetworkProxy& proxy : proxies) {
        switch (proxy.type()) {
            case QNetworkProxy::NoProxy:
                // The order of the list counts: "no proxy" ends the search even when a usable
                // proxy comes after it.
                return direct_route();
            case QNetworkProxy::HttpProxy:
                // An entry without a host name gives curl nothing to connect to, so the next one
                // is tried.
                if (!proxy.hostName().isEmpty()) return proxy_route(ProxyRoute::Kind::Http, proxy);
                break;
            case QNetworkProxy::Socks5Proxy:
                if (!proxy.hostName().isEmpty()) {
                    return proxy_route(ProxyRoute::Kind::Socks5, proxy);
                }
                break;
            default:
                break;
        }
    }
    return direct_route();
}

std::optional<ProxyRoute> manual_proxy_route(const InternetSettings& settings,
                                             const std::string& url) {
    if (!settings.proxy_enabled) return std::nullopt;
    const QUrl parsed(QString::fromStdString(url));
    const std::string host = parsed.host().toLower().toStdString();
    const std::string scheme = parsed.scheme().toLower().toStdString();
    // The bypass list is applied before a server is chosen, so a bypassed host gives nothing
    // whatever ProxyServer holds.
    if (host.empty() || bypassed(host, settings.proxy_override)) return std::nullopt;
    const std::optional<std::string> server = server_for(settings.proxy_server, scheme);
    return server ? server_route(*server) : std::nullopt;
}

ProxyRoute system_proxy_route(const std::string& url, std::chrono::milliseconds limit) {
    // A default ProxyRoute has the kind CurlsOwn.
    if (proxy_set_in_environment()) return ProxyRoute{};
    // The URL is captured by copy because the look-up may still be running after this call has
    // returned.
    ProxyRoute route = detail::bounded_route([url] { return look_up(url); }, limit);
    // Direct can mean "no proxy", no usable proxy or no answer in time; the manual settings are
    // consulted in all three cases.
    if (route.kind != ProxyRoute::Kind::Direct) return route;
    const std::optional<InternetSettings> settings = read_internet_settings();
    if (!settings) return route;
    return manual_proxy_route(*settings, url).value_or(route);
}

namespace detail {

ProxyRoute bounded_route(std::function<ProxyRoute()> look_up, std::chrono::milliseconds limit) {
    // Shared ownership keeps the mutex and the condition variable alive for a thread that finishes
    // after the wait was given up.
    auto pending = std::make_shared<PendingLookup>();
    try {
        start_detached_thread([pending, look_up] {
            // Runs before the mutex is taken. The waiting call must get the mutex back to return
            // on a timeout, so holding it during a slow look-up would defeat the limit.
            ProxyRoute route = look_up();
            std::lock_guard lock(pending->mutex);
            pending->route = std::move(route);
            pending->done.notify_all();
        });
    } catch (const std::system_error&) {
        return look_up();  // no thread to spare: ask here, without the bound
    }
    std::unique_lock lock(pending->mutex);
    // Rechecks the route under the lock, which covers spurious wake-ups. An answer that comes too
    // late is stored in `pending` and dropped with it.
    if (!pending->done.wait_for(lock, limit, [&] { return pending->route.has_value(); })) {
        return direct_route();
    }
    return *pending->route;
}

}  // namespace detail
}  // namespace orvanta
