// signalfd: the blocked signals are read as data from a descriptor that the event loop watches.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include "daemon/process_signals.h"

namespace orvanta {

namespace {

// Blocking and reading share this one set. A signal read but not blocked would keep its default
// action, and one blocked but not read would stay pending.
sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void forward(QObject* target, int fd) {
    signalfd_siginfo info{};
    // Takes one record per read until the non-blocking descriptor has none left. SIGHUP asks for a
    // reload; SIGTERM and SIGINT ask for a stop.
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const char* method = info.ssi_signo == SIGHUP ? "request_reload" : "request_stop";
        QMetaObject::invokeMethod(target, method, Qt::QueuedConnection);
    }
}

}  // namespace

void block_process_signals() {
    const sigset_t set = handled_signals();
    // The mask belongs to the calling thread, and threads created later inherit it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void forward_process_signals(QObject* target) {
    const sigset_t set = handled_signals();
    const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return;
    // The target is the notifier's parent and deletes it.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, target);
    QObject::connect(notifier, &QSocketNotifier::activated, target,
                     [target, fd] { forward(target, fd); });
}

}  // namespace orvanta
