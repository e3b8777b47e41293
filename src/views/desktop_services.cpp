/*
 * Supplies the dashboard's storage, browser and token rounds where the caller gave none, then
 * leaves the other services to with_platform_services. Store writes go through
 * run_keeping_ui_alive, while token rounds are built on request from the parts their factory
 * holds.
 */
#include "views/desktop_services.h"

#include <QDesktopServices>
#include <QUrl>
#include <utility>

#include "state/subdomain_store.h"
#include "views/keyring_watch.h"
#include "views/ui_alive_call.h"

namespace orvanta {

// The work owns a copy of the list, so what is written is the list as it stood at the call, even
// if a click handled meanwhile changes the caller's.
void DesktopStorage::save(const SubdomainList& list) {
    run_keeping_ui_alive([copy = list] { save_config(copy); });
}

void DesktopStorage::clear() {
    run_keeping_ui_alive([] { clear_config(); });
}

void DesktopBrowser::open_url(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

RecoveringTokens::RecoveringTokens()
    : RecoveringTokens([](const std::vector<nlohmann::ordered_json>& stored,
                          Unlock unlock) { return recover_sealed_tokens(stored, unlock); },
                       make_keyring_watch, TOKEN_RETRY_INTERVAL) {}

RecoveringTokens::RecoveringTokens(TokenRecovery::Recover recover,
                                   TokenRecovery::MakeWatch make_watch,
                                   std::chrono::milliseconds retry_interval)
    : _recover(std::move(recover)),
      _make_watch(std::move(make_watch)),
      _retry_interval(retry_interval) {}

// The stored functions are copied, not moved, so a later call can build another set of rounds.
std::unique_ptr<TokenRounds> RecoveringTokens::rounds(SubdomainList& entries, ThreadStart start) {
    return std::make_unique<TokenRecovery>(entries, _recover, std::move(start), _retry_interval,
                                           _make_watch);
}

// A service already set is kept: given only a storage, this adds the browser and tokens.
DashboardServices with_desktop_services(DashboardServices services) {
    if (!services.storage) services.storage = std::make_shared<DesktopStorage>();
    if (!services.browser) services.browser = std::make_shared<DesktopBrowser>();
    if (!services.tokens) services.tokens = std::make_shared<RecoveringTokens>();
    return with_platform_services(std::move(services));
}

}  // namespace orvanta
