#include "service/system_proxy.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/detached_thread.h"

namespace orvanta {
namespace {

// What a lookup thread and the call waiting for it share; the thread holds it for as long as it
// runs, also after a call that stopped waiting has returned.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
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

ProxyRoute look_up(const std::string& url) {
    const QNetworkProxyQuery query(QUrl(QString::fromStdString(url)));
    return route_from_qt(QNetworkProxyFactory::systemProxyForQuery(query));
}

}  // namespace

std::string ProxyRoute::address() const {
    return host + ":" + std::to_string(port);
}

bool proxy_set_in_environment() {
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
                return direct_route();
            case QNetworkProxy::HttpProxy:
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

ProxyRoute system_proxy_route(const std::string& url, std::chrono::milliseconds limit) {
    if (proxy_set_in_environment()) return ProxyRoute{};
    return detail::bounded_route([url] { return look_up(url); }, limit);
}

namespace detail {

ProxyRoute bounded_route(std::function<ProxyRoute()> look_up, std::chrono::milliseconds limit) {
    auto pending = std::make_shared<PendingLookup>();
    try {
        start_detached_thread([pending, look_up] {
            ProxyRoute route = look_up();
            std::lock_guard lock(pending->mutex);
            pending->route = std::move(route);
            pending->done.notify_all();
        });
    } catch (const std::system_error&) {
        return look_up();  // no thread to spare: ask here, without the bound
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, limit, [&] { return pending->route.has_value(); })) {
        return direct_route();
    }
    return *pending->route;
}

}  // namespace detail
}  // namespace orvanta
