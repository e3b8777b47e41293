// The one account the development service knows: its credentials and its subdomains.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devservice {

inline constexpr const char* DEMO_DOMAIN = "orvanta.test";
inline constexpr const char* DEMO_GOOGLE_EMAIL = "demo@orvanta.test";

struct ListedSubdomain {
    std::string name;
    std::string fqdn;
    std::string token;
};

// With a seed the tokens are the same at every start (saved configs keep working across
// restarts in demos and benchmarks); without one they are fresh random tokens.
std::vector<ListedSubdomain> make_demo_subdomains(int count, std::optional<std::uint64_t> seed);

class DemoAccount {
  public:
    DemoAccount(std::string user, std::string password, std::vector<ListedSubdomain> subdomains);

    bool accepts(const std::string& user, const std::string& password) const;
    const std::vector<ListedSubdomain>& subdomains() const { return _subdomains; }

  private:
    std::string _user;
    std::string _password;
    std::vector<ListedSubdomain> _subdomains;
};

}  // namespace devservice
