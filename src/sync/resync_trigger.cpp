#include "sync/resync_trigger.h"

#include <utility>

namespace orvanta {

ResyncTrigger::ResyncTrigger(std::function<void()> sync_all, ClockSource clock,
                             std::chrono::milliseconds min_gap, QObject* parent)
    : QObject(parent),
      _sync_all(std::move(sync_all)),
      _clock(std::move(clock)),
      _debounce(min_gap) {
    _wake_timer.setInterval(WAKE_CHECK_INTERVAL);
    connect(&_wake_timer, &QTimer::timeout, this, &ResyncTrigger::check_for_wake);
    // Qt's timers run on the steady clock: a wall clock set by hand neither hastens nor holds
    // back the postponed run. A coarse timer may fire up to 5 % early, which would put two runs
    // closer together than the gap.
    _postponed_timer.setSingleShot(true);
    _postponed_timer.setTimerType(Qt::PreciseTimer);
    connect(&_postponed_timer, &QTimer::timeout, this, &ResyncTrigger::_run_postponed);
}

bool ResyncTrigger::start() {
    if (_stopped) return false;
    _wake.tick(_clock());
    _wake_timer.start();
    return _watch_network() || _watch_interfaces();
}

void ResyncTrigger::stop() {
    _stopped = true;
    _wake_timer.stop();
    _postponed_timer.stop();
    _debounce.cancel_postponed();
    if (QNetworkInformation* information = QNetworkInformation::instance()) {
        disconnect(information, nullptr, this, nullptr);
    }
    _interfaces.reset();
}

bool ResyncTrigger::_watch_network() {
    // The platform's own backend (NetworkManager, the Network List Manager), never another that
    // happens to be installed: what "online" means then stays the platform's own answer.
    if (!QNetworkInformation::loadDefaultBackend()) return false;
    QNetworkInformation* information = QNetworkInformation::instance();
    if (information == nullptr ||
        !information->supports(QNetworkInformation::Feature::Reachability)) {
        return false;
    }
    _reachability = information->reachability();
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            &ResyncTrigger::reachability_changed);
    return true;
}

bool ResyncTrigger::_watch_interfaces() {
    // The platform's thread only posts; the debounce and the sync run on this object's thread.
    _interfaces = std::make_unique<NetworkChangeWatch>(
        [this] { QMetaObject::invokeMethod(this, "interfaces_changed", Qt::QueuedConnection); });
    if (_interfaces->watching()) return true;
    _interfaces.reset();
    return false;
}

void ResyncTrigger::interfaces_changed() {
    _run();
}

void ResyncTrigger::reachability_changed(Reachability reachability) {
    const bool returned =
        reachability == Reachability::Online && _reachability != Reachability::Online;
    _reachability = reachability;
    if (returned) _run();
}

void ResyncTrigger::check_for_wake() {
    if (_wake.tick(_clock())) _run();
}

void ResyncTrigger::_run() {
    if (_stopped) return;
    const ResyncDebounce::Decision decision = _debounce.offer(_clock());
    switch (decision.kind) {
        case ResyncDebounce::Decision::Kind::run_now:
            // The run now covers whatever was postponed.
            _postponed_timer.stop();
            _sync_all();
            break;
        case ResyncDebounce::Decision::Kind::postponed:
            _postponed_timer.start(decision.wait);
            break;
        case ResyncDebounce::Decision::Kind::already_postponed:
            break;
    }
}

void ResyncTrigger::_run_postponed() {
    if (_stopped) return;
    if (_debounce.run_postponed(_clock())) _sync_all();
}

}  // namespace orvanta
