/*
 * Builds the list of demo subdomains with their tokens and checks logins against one fixed user
 * and password. Each token is either derived from a seed by hashing or drawn at random, and both
 * ways give 32 characters of base64url. The finished list is handed to the account, which has no
 * method to change it afterwards.
 */
#include "demo_account.h"

#include <array>
#include <cstdio>

#include "crypto.h"

namespace devservice {
namespace {

constexpr std::array<const char*, 3> FIRST_NAMES = {"casa", "oficina", "nas"};

std::string subdomain_name(int index) {
    // Indexes 0 to 2 take the fixed names; later ones are numbered from one, so index 3 becomes
    // "equipo-004".
    if (index < static_cast<int>(FIRST_NAMES.size())) return FIRST_NAMES[index];
    char name[32];
    std::snprintf(name, sizeof name, "equipo-%03d", index + 1);
    return name;
}

std::string seeded_token(std::uint64_t seed, int index) {
    std::string digest =
        sha256("orvanta-devservice:" + std::to_string(seed) + ":" + std::to_string(index));
    // Keeps 24 of the 32 digest bytes, the default size of random_token.
    return base64url(digest.substr(0, 24));
}

}  // namespace

std::vector<ListedSubdomain> make_demo_subdomains(int count, std::optional<std::uint64_t> seed) {
    std::vector<ListedSubdomain> subdomains;
    // count must not be negative, since reserve takes an unsigned size.
    subdomains.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::string name = subdomain_name(i);
        std::string token = seed ? seeded_token(*seed, i) : random_token();
        subdomains.push_back({name, name + "." + DEMO_DOMAIN, std::move(token)});
    }
    return subdomains;
}

DemoAccount::DemoAccount(std::string user, std::string password,
                         std::vector<ListedSubdomain> subdomains)
    : _user(std::move(user)), _password(std::move(password)), _subdomains(std::move(subdomains)) {}

bool DemoAccount::accepts(const std::string& user, const std::string& password) const {
    // Both compared in full, so the time taken says nothing about which one was wrong.
    bool user_ok = same_secret(user, _user);
    // Computed before the && below, which would otherwise skip it after a wrong user.
    bool password_ok = same_secret(password, _password);
    return user_ok && password_ok;
}

}  // namespace devservice
