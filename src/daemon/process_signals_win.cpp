// The console's control events (Ctrl+C, Ctrl+Break, the window closed) arrive on a thread of
// their own; the handler only posts the target's named stop call.
// clang-format off
#include <windows.h>
// clang-format on

#include <QMetaObject>
#include <QObject>
#include <atomic>

#include "daemon/process_signals.h"

namespace orvanta {

namespace {

// Win32 hands a console handler no context of its own, so the target has to be found here.
std::atomic<QObject*> console_target{nullptr};

BOOL WINAPI on_console_event(DWORD) {
    QObject* target = console_target.load();
    if (target == nullptr) return FALSE;
    QMetaObject::invokeMethod(target, "request_stop", Qt::QueuedConnection);
    return TRUE;
}

}  // namespace

void block_process_signals() {}

void forward_process_signals(QObject* target) {
    console_target.store(target);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace orvanta
