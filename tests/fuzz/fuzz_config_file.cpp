// config.json as the program reads it at start, with tokens kept in a vault in memory.
#include "fuzz_support.h"
#include "state/memory_vault.h"
#include "state/subdomain_store.h"

using orvanta::fuzzing::require;

namespace {

const orvanta::ConfigLocation& location() {
    static const orvanta::fuzzing::ScratchDir scratch;
    static const orvanta::ConfigLocation where{scratch.path(), scratch.path() / "config.json"};
    return where;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvanta::fuzzing::write_file(location().path, data, size);
    // The handles that the seeds refer to, so that sealed tokens are recovered too.
    orvanta::testing::MemoryVault vault;
    for (const char* handle : {"ref-1", "ref-2", "ref-old-1", "ref-old-2"}) {
        vault.put(handle, std::string("tok-") + handle);
    }
    const orvanta::SubdomainList list = orvanta::load_config(location(), vault);
    for (const orvanta::SubdomainEntry& entry : list) {
        (void)entry.name();
        (void)entry.fqdn();
        (void)entry.enabled();
        require(entry.token_recovered() || entry.token().empty(), "a lost token reads as empty");
        // What was read must be writable again as it was: the save writes it back unchanged.
        (void)entry.members().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    }
    return 0;
}
