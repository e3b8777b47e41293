// Handing the heap's free pages back to the system.
#pragma once

namespace orvanta {

// Start-up and a round of update calls leave free heap behind (image conversions, style sheet
// parsing, the first layout, the workers' replies) that the allocator would otherwise keep for
// the whole day a tray program runs. Takes about a millisecond; does nothing off glibc.
void release_free_heap();

}  // namespace orvanta
