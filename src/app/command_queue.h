// The tray's command texts ("open", "quit"): the tray's menu puts, the UI thread's poll takes
// without waiting.
#pragma once

#include <string>

#include "base/locked_queue.h"

namespace orvanta {

using CommandQueue = LockedQueue<std::string>;

}  // namespace orvanta
