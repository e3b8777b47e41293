// The process's own stop and reload requests: SIGTERM and SIGINT (systemd's stop, Ctrl+C) and
// SIGHUP (systemctl reload) on Linux; Ctrl+C and the console's close on Windows. Each becomes a
// queued call of the target's request_stop() or request_reload() on its thread, so no handler
// code runs in signal context.
#pragma once

class QObject;

namespace orvanta {

// Call before any thread starts: the signals are then delivered to the watcher only.
void block_process_signals();

// `target` must have the invokable methods request_stop() and request_reload() and outlive the
// event loop. Call once, on its thread.
void forward_process_signals(QObject* target);

}  // namespace orvanta
