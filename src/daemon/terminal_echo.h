// Turns off the terminal's echo of standard input for as long as it lives, and restores the
// terminal as it was. Does nothing when standard input is no terminal. Used by terminal_common.cpp.
#pragma once

#include <memory>

namespace orvanta {

class EchoOff {
  public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    struct Saved;
    std::unique_ptr<Saved> _saved;
};

}  // namespace orvanta
