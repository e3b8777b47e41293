#include "app/foreground.h"

namespace orvanta {

bool allow_foreground(std::int64_t /*pid*/) {
    return false;
}

}  // namespace orvanta
