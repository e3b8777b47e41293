// The subdomain store as built for Windows, under Wine: the file sits under %APPDATA%, is written
// with CR LF line endings, holds DPAPI blobs instead of tokens, and keeps a blob it cannot
// recover exactly as it was.
// clang-format off
#include <windows.h>
// clang-format on

#include "state/subdomain_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "state/config_file.h"
#include "state/token_vault.h"
#include "win_test_support.h"

using nlohmann::ordered_json;
using orvanta::ConfigLocation;
using orvanta::SubdomainEntry;
using orvanta::SubdomainList;
using orvanta::TokenVault;
using namespace wintest;

namespace {

// Set by main() before anything asks for the location, which is fixed at the first call.
std::filesystem::path appdata_dir;

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Every line break of `text` is CR LF, and there is at least one.
::testing::AssertionResult has_only_crlf_breaks(const std::string& text) {
    size_t breaks = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool lf = text[i] == '\n';
        const bool cr = text[i] == '\r';
        if ((lf && (i == 0 || text[i - 1] != '\r')) ||
            (cr && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            return ::testing::AssertionFailure() << "bare line break at byte " << i;
        }
        breaks += lf;
    }
    if (breaks == 0) return ::testing::AssertionFailure() << "no line break at all";
    return ::testing::AssertionSuccess();
}

TEST(WindowsConfigLocationTest, IsOrvantaUnderAppdata) {
    const ConfigLocation& where = orvanta::config_location();
    EXPECT_EQ(where.dir, appdata_dir / L"orvanta");
    EXPECT_EQ(where.path, appdata_dir / L"orvanta" / L"config.json");
}

// Through the calls the program makes: the platform vault and the location from %APPDATA%.
TEST(WindowsSubdomainStoreTest, SavesWithCrLfAndDpapiBlobsAndLoadsBack) {
    const SubdomainList list = {
        SubdomainEntry::create("casa", "casa.orvanta.example", "clave-ÁÑ-0123456789"),
        SubdomainEntry::create("oficina ñ", "oficina.orvanta.example", "clave-dos-abcdef"),
    };
    // The second save replaces an existing file, which Windows does differently from Linux.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save == 0 ? "first save" : "second save");
        orvanta::save_config(list);
        const std::string bytes = read_file_bytes(orvanta::config_location().path);

        EXPECT_TRUE(has_only_crlf_breaks(bytes));
        EXPECT_EQ(
            bytes.rfind("{\r\n  \"subdomains\": [\r\n    {\r\n      \"name\": \"casa\",\r\n", 0),
            0u)
            << bytes;
        EXPECT_EQ(bytes.substr(bytes.size() - 6), "  ]\r\n}");
        EXPECT_NE(bytes.find("\"oficina \xC3\xB1\""), std::string::npos);
        EXPECT_EQ(bytes.find("clave-"), std::string::npos);

        const ordered_json saved = ordered_json::parse(bytes);
        for (const ordered_json& entry : saved.at("subdomains")) {
            EXPECT_EQ(entry.at("token").at("vault"), "dpapi");
            EXPECT_TRUE(entry.at("token").at("blob").is_string());
        }

        const SubdomainList loaded = orvanta::load_config();
        ASSERT_EQ(loaded.size(), 2u);
        for (size_t i = 0; i < loaded.size(); ++i) {
            EXPECT_TRUE(loaded[i].token_recovered());
            EXPECT_EQ(loaded[i].token(), list[i].token());
            EXPECT_EQ(loaded[i].name(), list[i].name());
            EXPECT_EQ(loaded[i].fqdn(), list[i].fqdn());
        }
    }
}

class WindowsStoreFileTest : public ::testing::Test {
  protected:
    WindowsStoreFileTest()
        : _dir(L"orvanta store"),
          _where{_dir.path() / L"orvanta", _dir.path() / L"orvanta" / L"config.json"},
          _vault(orvanta::make_platform_vault(narrow(_where.path.wstring()))) {}

    void write_config(const std::string& bytes) {
        std::filesystem::create_directories(_where.dir);
        write_bytes(_where.path, bytes);
    }
    std::string saved_bytes() const { return read_file_bytes(_where.path); }
    ordered_json saved_entries() const { return ordered_json::parse(saved_bytes())["subdomains"]; }

    TempDir _dir;
    ConfigLocation _where;
    std::unique_ptr<TokenVault> _vault;
};

TEST_F(WindowsStoreFileTest, EmptyListIsWrittenWithCrLf) {
    orvanta::save_config({}, _where, *_vault);
    EXPECT_EQ(saved_bytes(), "{\r\n  \"subdomains\": []\r\n}");
}

// Files written by hand or by older versions on Windows have CR LF and plain tokens.
TEST_F(WindowsStoreFileTest, PlainTokensInACrLfFileAreReadAndSealedAtTheNextSave) {
    write_config(
        "{\r\n  \"subdomains\": [\r\n    {\r\n      \"name\": \"casa\",\r\n"
        "      \"fqdn\": \"casa.orvanta.example\",\r\n      \"token\": \"texto-plano-777\"\r\n"
        "    }\r\n  ]\r\n}\r\n");
    const SubdomainList loaded = orvanta::load_config(_where, *_vault);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].token(), "texto-plano-777");

    orvanta::save_config(loaded, _where, *_vault);
    EXPECT_EQ(saved_bytes().find("texto-plano-777"), std::string::npos);
    EXPECT_EQ(saved_entries()[0]["token"]["vault"], "dpapi");
    const SubdomainList reloaded = orvanta::load_config(_where, *_vault);
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded[0].token(), "texto-plano-777");
}

// The names in `dir` of the files set aside from config.json.
std::vector<std::wstring> set_aside_in(const std::filesystem::path& dir) {
    std::vector<std::wstring> names;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
        const std::wstring name = file.path().filename().wstring();
        if (name.rfind(L"config.json.unreadable-", 0) == 0) names.push_back(name);
    }
    return names;
}

// Nesting that deep overflows the 1 MiB main-thread stack of Windows at once if anything
// recurses over it; the file reads as unreadable and the first save keeps it aside.
TEST_F(WindowsStoreFileTest, DeepNestingReadsAsUnreadableAndIsKeptAside) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string content =
        "{\"subdomains\":[{\"fqdn\":\"a.orvanta.example\",\"token\":\"t\",\"x\":" + deep + "}]}";
    write_config(content);
    EXPECT_TRUE(orvanta::load_config(_where, *_vault).empty());

    orvanta::save_config({SubdomainEntry::create("n", "n.orvanta.example", "t")}, _where, *_vault);
    const std::vector<std::wstring> aside = set_aside_in(_where.dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file_bytes(_where.dir / aside[0]), content);
    ASSERT_EQ(orvanta::load_config(_where, *_vault).size(), 1u);
}

// A file with a byte-order mark (as some editors save it) is kept aside, never overwritten,
// and a second one in the same second gets a name of its own.
TEST_F(WindowsStoreFileTest, UnreadableFilesAreKeptAsideUnderFreeNames) {
    const std::string bom = "\xEF\xBB\xBF{\r\n  \"subdomains\": []\r\n}";
    write_config(bom);
    orvanta::save_config({}, _where, *_vault);
    std::vector<std::wstring> aside = set_aside_in(_where.dir);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file_bytes(_where.dir / aside[0]), bom);
    EXPECT_EQ(saved_bytes(), "{\r\n  \"subdomains\": []\r\n}");

    // The same moment twice: the second name has "-2" added.
    const std::time_t moment = 1700000000;
    write_config("first");
    const auto first = orvanta::set_aside_unreadable(_where.path, moment);
    write_config("second");
    const auto second = orvanta::set_aside_unreadable(_where.path, moment);
    EXPECT_EQ(second.wstring(), first.wstring() + L"-2");
    EXPECT_EQ(read_file_bytes(first), "first");
    EXPECT_EQ(read_file_bytes(second), "second");
    EXPECT_FALSE(std::filesystem::exists(_where.path));
}

// Only regular files are replaced: a directory in the file's place fails the save, untouched.
TEST_F(WindowsStoreFileTest, ADirectoryInTheFilesPlaceFailsTheSave) {
    std::filesystem::create_directories(_where.path / L"inside");
    EXPECT_THROW(orvanta::save_config({}, _where, *_vault), orvanta::SaveError);
    EXPECT_TRUE(std::filesystem::is_directory(_where.path / L"inside"));
    EXPECT_TRUE(set_aside_in(_where.dir).empty());
}

std::string flip_middle_character(const std::string& good) {
    std::string handle = good;
    char& c = handle[handle.size() / 2];
    c = c == 'A' ? 'B' : 'A';
    return handle;
}

struct DamagedHandle {
    const char* label;
    bool surely_rejected;  // Wine's DPAPI does not reject every damaged blob
    std::string (*make)(const std::string& good_handle);
};

void PrintTo(const DamagedHandle& damaged, std::ostream* out) {
    *out << damaged.label;
}

class DamagedBlobTest : public WindowsStoreFileTest,
                        public ::testing::WithParamInterface<DamagedHandle> {};

// A blob that cannot be recovered is written back unchanged and its entry keeps every member;
// the good entry next to it loses nothing either.
TEST_P(DamagedBlobTest, IsKeptAndWrittenBackUnchanged) {
    const std::string handle = GetParam().make(_vault->seal("perdida-888", "roto.orvanta.example"));
    ordered_json damaged = {{"vault", "dpapi"}, {"blob", handle}};
    ordered_json file = {
        {"subdomains",
         {{{"fqdn", "roto.orvanta.example"}, {"token", damaged}, {"nota", "sin enabled"}},
          {{"name", "bien"},
           {"fqdn", "bien.orvanta.example"},
           {"token", {{"vault", "dpapi"}, {"blob", _vault->seal("buena-999", "bien")}}},
           {"enabled", false}}}}};
    write_config(file.dump(2));

    const SubdomainList loaded = orvanta::load_config(_where, *_vault);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].token(), "buena-999");
    if (GetParam().surely_rejected) {
        EXPECT_FALSE(loaded[0].token_recovered());
    }

    orvanta::save_config(loaded, _where, *_vault);
    const ordered_json saved = saved_entries();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["fqdn"], "roto.orvanta.example");
    EXPECT_EQ(saved[0]["nota"], "sin enabled");
    EXPECT_FALSE(saved[0].contains("enabled"));
    if (!loaded[0].token_recovered()) {
        EXPECT_EQ(saved[0]["token"], damaged);
    }
    EXPECT_EQ(saved[1]["enabled"], false);
    EXPECT_EQ(orvanta::load_config(_where, *_vault)[1].token(), "buena-999");
}

INSTANTIATE_TEST_SUITE_P(
    Handles, DamagedBlobTest,
    ::testing::Values(
        DamagedHandle{"NotBase64", true, [](const std::string&) { return std::string("¡no!"); }},
        DamagedHandle{"NotADpapiBlob", true,
                      [](const std::string&) { return std::string("AAAAAAAAAAAA"); }},
        DamagedHandle{"Truncated", false,
                      [](const std::string& good) { return good.substr(0, good.size() / 2); }},
        DamagedHandle{"OneCharacterChanged", false, flip_middle_character}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

int main(int argc, char** argv) {
    // The program's own %APPDATA% is never touched: the store is pointed at a fresh directory.
    const TempDir appdata(L"orvanta appdata ñ");
    appdata_dir = appdata.path();
    _wputenv_s(L"APPDATA", appdata_dir.c_str());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
