// google_client.json, read the way the program reads it at start.
#include "fuzz_support.h"
#include "service/google_sign_in.h"

using orvanta::GoogleSignIn;
using orvanta::fuzzing::require;

namespace {

// Made on the first call and kept until the process exits, so every input overwrites the same
// file.
const orvanta::fuzzing::ScratchDir& resource_dir() {
    static const orvanta::fuzzing::ScratchDir dir;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvanta::fuzzing::write_file(resource_dir().path() / "google_client.json", data, size);
    const GoogleSignIn sign_in = GoogleSignIn::load_client(resource_dir().path());
    // The equality checks both directions: an ID with an empty secret must leave sign-in
    // unavailable, and two filled texts must enable it.
    require(sign_in.available() ==
                (!sign_in.GOOGLE_CLIENT_ID.empty() && !sign_in.GOOGLE_CLIENT_SECRET.empty()),
            "sign-in is offered exactly when both texts are there");
    return 0;
}
