// Windows' notification area has no watcher that restarts apart from Explorer, whose restart Qt
// already answers (TaskbarCreated).
#include "app/tray_host_watch.h"

namespace orvanta {

TrayHostWatch::TrayHostWatch(QObject*, std::function<void()>) {}

TrayHostWatch::~TrayHostWatch() = default;

}  // namespace orvanta
