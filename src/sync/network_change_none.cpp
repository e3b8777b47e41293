/*
 * Watches nothing: the callback is discarded without ever being called.
 */
#include "sync/network_change.h"

namespace orvanta {

// Empty but defined, because unique_ptr's deleter needs a complete type.
struct NetworkChangeWatch::Registration {};

NetworkChangeWatch::NetworkChangeWatch(std::function<void()> /*on_change*/) {}

NetworkChangeWatch::~NetworkChangeWatch() = default;

bool NetworkChangeWatch::watching() const {
    return false;
}

}  // namespace orvanta
