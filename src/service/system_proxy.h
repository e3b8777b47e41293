// Which proxy a call goes through. Users behind a proxy set it where their system keeps it
// (Windows' Internet settings, with PAC files and WPAD; the desktop's settings or the environment
// on Linux, through libproxy), so every call asks the platform through Qt, per URL, and hands
// the answer to curl. A proxy variable of the environment keeps winning: curl reads those itself.
#pragma once

#include <QList>
#include <QNetworkProxy>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "service/internet_settings.h"

namespace orvanta {

// How long a call waits for the platform's answer. A PAC file or WPAD can take a while, or hang
// on a network that does not answer; past this the call goes direct rather than not at all.
inline constexpr std::chrono::milliseconds PROXY_LOOKUP_LIMIT{5000};

struct ProxyRoute {
    enum class Kind {
        CurlsOwn,  // a proxy variable is set: curl follows it, and no_proxy, itself
        Direct,
        Http,
        Socks5,
    };
    Kind kind = Kind::CurlsOwn;
    std::string host;  // Http and Socks5 only
    int port = 0;
    // The proxy's credentials, when the platform gives any. They go to curl only, never into a
    // text.
    std::string user;
    std::string password;

    // "host:port", as failure texts name the proxy.
    std::string address() const;
};

// Whether one of the proxy variables curl reads itself (http_proxy, https_proxy, HTTPS_PROXY,
// all_proxy, ALL_PROXY) is set and not empty.
bool proxy_set_in_environment();

// The first of Qt's answers that curl can use: no proxy is Direct; an HTTP or SOCKS5 proxy is
// itself; a caching-only proxy (which speaks no CONNECT) is passed over. Direct when nothing is
// left.
ProxyRoute route_from_qt(const QList<QNetworkProxy>& proxies);

// The manual proxy that Windows' Internet settings give `url`: nothing when it is switched off,
// names no server for the URL's scheme, or the host goes direct (an entry of the bypass list,
// '*' matching any run of characters and "<local>" any name without a dot, or this machine's
// own loopback names and addresses, which Windows never sends to a proxy).
std::optional<ProxyRoute> manual_proxy_route(const InternetSettings& settings,
                                             const std::string& url);

// The route for `url`: CurlsOwn when the environment names a proxy, else the platform's answer
// (QNetworkProxyFactory::systemProxyForQuery: PAC files and WPAD too, with the bypass list
// applied), and when that is "no proxy", the manual proxy of Windows' Internet settings as the
// registry holds them. Qt's answer is looked for on a thread of its own and waited for at most
// `limit`, then taken as "no proxy". Blocks: call it on a background thread, never the UI
// thread.
ProxyRoute system_proxy_route(const std::string& url,
                              std::chrono::milliseconds limit = PROXY_LOOKUP_LIMIT);

namespace detail {
// The wait of system_proxy_route, for a look-up given: `look_up` runs on a thread of its own and
// its answer is taken if it comes within `limit`, else Direct.
ProxyRoute bounded_route(std::function<ProxyRoute()> look_up, std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace orvanta
