// The dashboard's services that need the desktop: the store written while the window stays
// alive (a keyring prompt may keep a write waiting), the browser, and the vault's token rounds
// with the keyring watch.
#pragma once

#include "model/dashboard_services.h"

namespace orvanta {

// The subdomain store; the keyring may ask for its password during these, and the window keeps
// painting meanwhile (run_keeping_ui_alive).
class DesktopStorage final : public ListStorage {
  public:
    void save(const SubdomainList& list) override;
    void clear() override;
};

class DesktopBrowser final : public Browser {
  public:
    void open_url(const QString& url) override;
};

// `services` with every member left empty filled in with the real one.
DashboardServices with_desktop_services(DashboardServices services);

}  // namespace orvanta
