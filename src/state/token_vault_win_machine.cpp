// The service's vault on Windows: DPAPI with the machine's key (CRYPTPROTECT_LOCAL_MACHINE),
// since the service's account (LocalService) has no user key that the service could count on.
// Any process of the machine could unseal such a blob; what keeps other users from it is the
// state folder's access list (SYSTEM, Administrators and the service's account only, set by
// orvanta-syncd when it makes the folder). The blob, in hexadecimal, is the handle kept in
// config.json, so nothing lives outside the file and nothing has to be deleted elsewhere.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <optional>
#include <string>
#include <vector>

#include "state/dpapi_win.h"
#include "state/service_vault.h"

namespace orvanta {

namespace {

std::string hex_encode(const BYTE* data, DWORD size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(std::size_t(size) * 2);
    for (DWORD i = 0; i < size; ++i) {
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 0x0F];
    }
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Lower-case hexadecimal as hex_encode writes it; anything else is not one of our blobs.
std::optional<std::vector<BYTE>> hex_decode(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return bytes;
}

class MachineDpapiVault final : public TokenVault {
  public:
    std::string kind() const override { return "dpapi-machine"; }
    std::string handle_key() const override { return "blob"; }

    std::string seal(const std::string& token, const std::string& label) override {
        const std::optional<std::vector<BYTE>> sealed =
            dpapi::protect(token, label, /*machine_key=*/true);
        if (!sealed) {
            throw VaultError("no se pudo proteger el token con la clave del equipo (error " +
                             std::to_string(GetLastError()) + ")");
        }
        return hex_encode(sealed->data(), static_cast<DWORD>(sealed->size()));
    }

    std::vector<std::optional<std::string>> unseal(const std::vector<std::string>& handles,
                                                   Unlock) override {
        return dpapi::unprotect_each(handles, hex_decode);
    }

    void forget_all_except(const std::vector<std::string>&) override {}
    void forget(const std::vector<std::string>&) override {}
};

}  // namespace

std::unique_ptr<TokenVault> make_service_vault(const std::filesystem::path&) {
    return std::make_unique<MachineDpapiVault>();
}

}  // namespace orvanta
