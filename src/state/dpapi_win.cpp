// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "state/dpapi_win.h"

#include <utility>

#include "base/win_text.h"

namespace orvanta::dpapi {
namespace {

// Owns a DATA_BLOB that DPAPI allocated. Its bytes may be a plain token, so they are wiped
// before the memory goes back.
class ApiBlob {
  public:
    ApiBlob() = default;
    ApiBlob(const ApiBlob&) = delete;
    ApiBlob& operator=(const ApiBlob&) = delete;
    ~ApiBlob() {
        if (blob.pbData == nullptr) return;
        SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }

    DATA_BLOB blob{0, nullptr};
};

}  // namespace

std::optional<std::vector<unsigned char>> protect(const std::string& token,
                                                  const std::string& label, bool machine_key) {
    // DPAPI reads the caller's bytes and never writes them; an empty token still needs a valid
    // pointer.
    BYTE empty = 0;
    BYTE* bytes = token.empty() ? &empty : reinterpret_cast<BYTE*>(const_cast<char*>(token.data()));
    DATA_BLOB in{static_cast<DWORD>(token.size()), bytes};
    const std::wstring description = win::to_wide(label);
    DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;
    if (machine_key) flags |= CRYPTPROTECT_LOCAL_MACHINE;
    ApiBlob sealed;
    if (!CryptProtectData(&in, description.c_str(), nullptr, nullptr, nullptr, flags,
                          &sealed.blob)) {
        return std::nullopt;
    }
    return std::vector<unsigned char>(sealed.blob.pbData, sealed.blob.pbData + sealed.blob.cbData);
}

std::optional<std::string> unprotect(std::vector<unsigned char> sealed) {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()};
    ApiBlob plain;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain.blob)) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(plain.blob.pbData), plain.blob.cbData);
}

std::vector<std::optional<std::string>> unprotect_each(
    const std::vector<std::string>& handles,
    const std::function<std::optional<std::vector<unsigned char>>(const std::string&)>& decode) {
    std::vector<std::optional<std::string>> tokens;
    tokens.reserve(handles.size());
    for (const std::string& handle : handles) {
        try {
            std::optional<std::vector<unsigned char>> sealed = decode(handle);
            tokens.push_back(sealed ? unprotect(std::move(*sealed)) : std::nullopt);
        } catch (...) {
            // Out of memory for one token must not cost the others.
            tokens.emplace_back(std::nullopt);
        }
    }
    return tokens;
}

}  // namespace orvanta::dpapi
