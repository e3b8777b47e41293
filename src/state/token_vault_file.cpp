// The service's vault on Linux: every token is a file "<state dir>/tokens/<id>" of mode 0600 in
// a folder of mode 0700, and the handle in config.json is the id, 32 random hexadecimal digits.
// No keyring runs at boot, so the service's account owning the files is what keeps the tokens
// private, as with any system daemon's credentials. Ownership survives systemd's chown of the
// state folder at each start (it changes owners, never modes).
//
// A handle is read from a file that anyone able to edit config.json controls: only a name of
// exactly the id's form is ever joined to the folder, so no handle reaches outside it.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "state/private_file.h"
#include "state/service_vault.h"
#include "state/wipe.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t ID_DIGITS = 32;
// An update token is a short line; anything larger in the folder is not one of ours.
constexpr std::size_t MAX_TOKEN_FILE_BYTES = 64 * 1024;

bool is_id(const std::string& name) {
    return name.size() == ID_DIGITS && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string new_id() {
    unsigned char bytes[ID_DIGITS / 2];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
        got += static_cast<std::size_t>(n);
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        id += DIGITS[byte >> 4];
        id += DIGITS[byte & 0x0F];
    }
    return id;
}

// The folder as a real directory (never a link) of mode 0700, created when missing. A folder
// found with a wider mode is narrowed: the tokens in it must not be readable by anyone else.
void ensure_private_folder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(),
                                "no se pudo crear la carpeta " + path_text(dir));
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::system_error(ENOTDIR, std::generic_category(),
                                path_text(dir) + " no es una carpeta");
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "no se pudo proteger la carpeta " + path_text(dir));
    }
}

class FileVault final : public TokenVault {
  public:
    explicit FileVault(fs::path dir) : _dir(std::move(dir)) {}

    std::string kind() const override { return "file"; }
    std::string handle_key() const override { return "id"; }

    std::string seal(const std::string& token, const std::string&) override {
        try {
            ensure_private_folder(_dir);
            std::string id = new_id();
            // A new file of mode 0600, created exclusively and renamed into place: a token file
            // is never seen half written.
            write_file_atomically(_dir / id, token);
            return id;
        } catch (const std::system_error& error) {
            throw VaultError("no se pudo guardar el token en " + path_text(_dir) + " (" +
                             error.code().message() + ")");
        }
    }

    std::vector<std::optional<std::string>> unseal(const std::vector<std::string>& handles,
                                                   Unlock) override {
        std::vector<std::optional<std::string>> tokens;
        tokens.reserve(handles.size());
        for (const std::string& handle : handles) tokens.push_back(_read(handle));
        return tokens;
    }

    void forget_all_except(const std::vector<std::string>& keep) override {
        std::error_code error;
        std::vector<std::string> unused;
        for (fs::directory_iterator it(_dir, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (is_id(name) && std::find(keep.begin(), keep.end(), name) == keep.end()) {
                unused.push_back(name);
            }
        }
        forget(unused);
    }

    void forget(const std::vector<std::string>& handles) override {
        for (const std::string& handle : handles) {
            if (is_id(handle)) ::unlink((_dir / handle).c_str());
        }
    }

  private:
    std::optional<std::string> _read(const std::string& handle) const {
        if (!is_id(handle)) return std::nullopt;
        try {
            FileRead read = read_regular_file(_dir / handle, MAX_TOKEN_FILE_BYTES);
            if (read.outcome != FileRead::Outcome::Read) return std::nullopt;
            return std::move(read.bytes);
        } catch (...) {
            // Out of memory for one token must not cost the others.
            return std::nullopt;
        }
    }

    fs::path _dir;
};

}  // namespace

std::unique_ptr<TokenVault> make_service_vault(const fs::path& state_dir) {
    return std::make_unique<FileVault>(state_dir / "tokens");
}

}  // namespace orvanta
