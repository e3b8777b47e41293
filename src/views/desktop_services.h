// The dashboard's services that need the desktop: the store written while the window stays
// alive (a keyring prompt may keep a write waiting), the browser, and the vault's token rounds
// with the platform's keyring watch.
#pragma once

#include <chrono>
#include <memory>

#include "model/dashboard_services.h"
#include "model/token_recovery.h"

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

// The desktop's token rounds: a TokenRecovery over the vault (recover_sealed_tokens), the
// platform's keyring watch (make_keyring_watch) and TOKEN_RETRY_INTERVAL, unless told other ones.
class RecoveringTokens final : public DashboardTokens {
  public:
    RecoveringTokens();
    RecoveringTokens(TokenRecovery::Recover recover, TokenRecovery::MakeWatch make_watch,
                     std::chrono::milliseconds retry_interval);

    std::unique_ptr<TokenRounds> rounds(SubdomainList& entries, ThreadStart start) override;

  private:
    TokenRecovery::Recover _recover;
    TokenRecovery::MakeWatch _make_watch;
    std::chrono::milliseconds _retry_interval;
};

// `services` with every member left empty filled in with the real one.
DashboardServices with_desktop_services(DashboardServices services);

}  // namespace orvanta
