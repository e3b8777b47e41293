// Platforms without a notification service for this program (Windows): every notice is the
// tray icon's balloon, which the Shell shows.
#include "app/desktop_notifier.h"

namespace orvanta {

class DesktopNotifier::Service {};

DesktopNotifier::DesktopNotifier(QString) {}

DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::send(const DesktopNotice&) {
    return false;
}

}  // namespace orvanta
