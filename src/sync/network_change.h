// Tells when the machine's network interfaces change, for platforms where Qt's network
// information has no backend. On Windows it listens to IP Helper's interface notifications:
// Qt's Network List Manager plugin does not build with mingw-w64. Elsewhere it watches nothing,
// since Qt's NetworkManager backend serves there. Win32 and the standard library only.
#pragma once

#include <functional>
#include <memory>

namespace orvanta {

class NetworkChangeWatch {
  public:
    // `on_change` runs on a thread of the system's whenever an interface comes up or changes;
    // it must be quick and safe to call from any thread. Nothing is called after destruction.
    explicit NetworkChangeWatch(std::function<void()> on_change);
    ~NetworkChangeWatch();
    NetworkChangeWatch(const NetworkChangeWatch&) = delete;
    NetworkChangeWatch& operator=(const NetworkChangeWatch&) = delete;

    // False when the platform has no such notifications or refused to register them.
    bool watching() const;

  private:
    struct Registration;
    std::unique_ptr<Registration> _registration;
};

}  // namespace orvanta
