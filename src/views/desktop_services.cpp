#include "views/desktop_services.h"

#include <QDesktopServices>
#include <QUrl>

#include "state/subdomain_store.h"
#include "views/token_recovery.h"
#include "views/ui_alive_call.h"

namespace orvanta {

void DesktopStorage::save(const SubdomainList& list) {
    run_keeping_ui_alive([copy = list] { save_config(copy); });
}

void DesktopStorage::clear() {
    run_keeping_ui_alive([] { clear_config(); });
}

void DesktopBrowser::open_url(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

DashboardServices with_desktop_services(DashboardServices services) {
    if (!services.storage) services.storage = std::make_shared<DesktopStorage>();
    if (!services.browser) services.browser = std::make_shared<DesktopBrowser>();
    if (!services.tokens) services.tokens = std::make_shared<RecoveringTokens>();
    return with_platform_services(std::move(services));
}

}  // namespace orvanta
