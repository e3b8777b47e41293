#include "app/font_warm_up.h"

#include <system_error>

#ifdef ORVANTA_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace orvanta {

FontWarmUp::FontWarmUp() {
#ifdef ORVANTA_HAVE_FONTCONFIG
    try {
        // A failure leaves fontconfig unloaded; the toolkit loads it and reports it as before.
        _reader = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
    }
#endif
}

FontWarmUp::~FontWarmUp() {
    wait();
}

void FontWarmUp::wait() {
    if (_reader.joinable()) _reader.join();
}

}  // namespace orvanta
