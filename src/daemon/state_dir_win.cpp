// The state folder on Windows: %ProgramData%\Orvanta\service, whose access list is set to
// SYSTEM, Administrators and LocalService (the service's account) alone, inheritance from
// ProgramData cut. The machine-key DPAPI blobs in it can be unsealed by any process of the
// machine, so this list is what keeps the tokens private. It is applied at every use, not only
// when the folder is made: a folder that someone else made first (ProgramData lets users create
// folders) must not keep that person's access.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
// clang-format on

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/win_text.h"
#include "daemon/state_dir.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Owner Administrators; the access list protected from inheritance, full access for SYSTEM,
// Administrators and LocalService, inherited by everything inside.
constexpr const wchar_t* STATE_SDDL = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;LS)";

class Descriptor {
  public:
    Descriptor() {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(STATE_SDDL, SDDL_REVISION_1,
                                                                  &_descriptor, nullptr)) {
            _descriptor = nullptr;
        }
    }
    ~Descriptor() {
        if (_descriptor != nullptr) LocalFree(_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    PSECURITY_DESCRIPTOR get() const { return _descriptor; }

    PACL dacl() const {
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        if (_descriptor == nullptr ||
            !GetSecurityDescriptorDacl(_descriptor, &present, &acl, &defaulted)) {
            return nullptr;
        }
        return acl;
    }

    PSID owner() const {
        BOOL defaulted = FALSE;
        PSID sid = nullptr;
        if (_descriptor == nullptr || !GetSecurityDescriptorOwner(_descriptor, &sid, &defaulted)) {
            return nullptr;
        }
        return sid;
    }

  private:
    PSECURITY_DESCRIPTOR _descriptor = nullptr;
};

std::string error_text(const fs::path& dir, DWORD error) {
    return "no se pudo limitar el acceso a la carpeta " + win::to_utf8(dir.wstring()) + " (error " +
           std::to_string(error) +
           "). Ejecuta orvanta-syncd en un símbolo del sistema de administrador";
}

// Owner and list together where the caller may (an administrator); the list alone otherwise
// (the service's own account, which may change the list but not take ownership).
void restrict_access(const fs::path& dir, const Descriptor& descriptor) {
    std::wstring path = dir.wstring();
    const SECURITY_INFORMATION list =
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    DWORD error =
        SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, list | OWNER_SECURITY_INFORMATION,
                              descriptor.owner(), nullptr, descriptor.dacl(), nullptr);
    if (error == ERROR_SUCCESS) return;
    error = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, list, nullptr, nullptr,
                                  descriptor.dacl(), nullptr);
    if (error != ERROR_SUCCESS) throw std::runtime_error(error_text(dir, error));
}

}  // namespace

// The known folder, not %ProgramData%: a service's environment need not name it the same (under
// Wine it does not), and every command must find the one folder the service uses.
fs::path default_state_dir() {
    PWSTR folder = nullptr;
    fs::path base = L"C:\\ProgramData";
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder) == S_OK) base = folder;
    CoTaskMemFree(folder);
    return base / L"Orvanta" / L"service";
}

void prepare_state_dir(const fs::path& dir) {
    const Descriptor descriptor;
    if (descriptor.get() == nullptr) throw std::runtime_error(error_text(dir, GetLastError()));
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), error);
        SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
        if (!CreateDirectoryW(dir.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
            throw std::runtime_error("no se pudo crear la carpeta " + win::to_utf8(dir.wstring()) +
                                     " (error " + std::to_string(GetLastError()) + ")");
        }
    }
    restrict_access(dir, descriptor);
}

void hand_to_state_owner(const fs::path&) {}

}  // namespace orvanta
