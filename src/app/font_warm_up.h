// The system's font configuration, read on a thread of its own while the toolkit starts.
//
// On Linux the first text of the window waits for fontconfig to parse its configuration files
// and map its caches (milliseconds, far more on a desktop with many fonts). Nothing else
// needs them before the window's first widget, and the toolkit's own start-up (the display
// connection, its plugins) comes first on the main thread, so the two can overlap. fontconfig
// keeps one process-wide configuration that any thread may load; whichever comes second finds
// it made. Elsewhere this does nothing.
#pragma once

#include <thread>

namespace orvanta {

class FontWarmUp {
  public:
    // Starts reading at once. Without a thread, the toolkit reads the configuration itself later.
    FontWarmUp();
    // Waits for the reading to end.
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Waits for the reading to end, so that the first text does not read it a second time.
    void wait();

  private:
    std::thread _reader;
};

}  // namespace orvanta
