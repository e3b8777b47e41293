// IP Helper's headers need the socket ones before them.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include "sync/network_change.h"

namespace orvanta {

struct NetworkChangeWatch::Registration {
    std::function<void()> on_change;
    HANDLE handle = nullptr;
};

namespace {

// An interface that comes up or changes (an address, a new lease) may be the network coming
// back; one that goes away is not.
VOID NETIOAPI_API_ interface_changed(PVOID context, PMIB_IPINTERFACE_ROW /*row*/,
                                     MIB_NOTIFICATION_TYPE type) {
    if (type == MibDeleteInstance || type == MibInitialNotification) return;
    static_cast<const std::function<void()>*>(context)->operator()();
}

}  // namespace

NetworkChangeWatch::NetworkChangeWatch(std::function<void()> on_change)
    : _registration(std::make_unique<Registration>()) {
    _registration->on_change = std::move(on_change);
    HANDLE handle = nullptr;
    if (NotifyIpInterfaceChange(AF_UNSPEC, &interface_changed, &_registration->on_change, FALSE,
                                &handle) == NO_ERROR) {
        _registration->handle = handle;
    }
}

NetworkChangeWatch::~NetworkChangeWatch() {
    // Returns once a callback in progress has ended, so the callback never outlives on_change.
    if (_registration->handle != nullptr) CancelMibChangeNotify2(_registration->handle);
}

bool NetworkChangeWatch::watching() const {
    return _registration->handle != nullptr;
}

}  // namespace orvanta
