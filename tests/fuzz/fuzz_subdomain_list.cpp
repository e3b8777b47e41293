// The subdomain list reply, and what the picker offers from it.
#include "fuzz_reply.h"
#include "service/subdomain_list.h"

using orvanta::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const orvanta::SubdomainListResult result =
        orvanta::read_subdomain_list(orvanta::fuzzing::reply_with_body(data, size));
    if (!result.ok) {
        require(result.subdomains.empty(), "a failed list offers nothing");
        return 0;
    }
    // One listed fqdn counts as already synced, so that both filters of the offer run.
    std::set<std::string> synced;
    if (!result.subdomains.empty()) {
        synced.insert(result.subdomains.front().fqdn);
    }
    const orvanta::SubdomainOffer offer = orvanta::offer_subdomains(result.subdomains, synced);
    require(offer.rows.size() < result.subdomains.size() || result.subdomains.empty(),
            "an fqdn already synced is not offered");
    return 0;
}
