// Runs one "sync everything now" when the machine's network comes back or the machine wakes from
// sleep, since either may have given it a new public address that the five-minute schedule
// would otherwise leave in the DNS record for minutes. At most one per RESYNC_MIN_GAP; an event
// inside the gap gets one run at the gap's end (ResyncDebounce), fired by a single-shot timer of
// this object's. A subdomain whose earlier one-off call is still running is skipped by the
// engine itself. Lives on the UI thread.
#pragma once

#include <QNetworkInformation>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "sync/clock_reading.h"
#include "sync/network_change.h"
#include "sync/resync_debounce.h"
#include "sync/wake_detector.h"

namespace orvanta {

class ResyncTrigger : public QObject {
    Q_OBJECT

  public:
    using Reachability = QNetworkInformation::Reachability;

    // `sync_all` is the "sync everything now" to run; `clock` and `min_gap` are seams for tests.
    explicit ResyncTrigger(std::function<void()> sync_all, ClockSource clock = read_clocks,
                           std::chrono::milliseconds min_gap = RESYNC_MIN_GAP,
                           QObject* parent = nullptr);

    // Starts the wake checks and, when the platform has a network backend (NetworkManager on
    // Linux, the Network List Manager on Windows), listens to its reachability. Without one it
    // listens to the interfaces' changes where the platform tells them (NetworkChangeWatch),
    // else only the wake checks run. True when either listens. The Windows Qt of
    // scripts/windows-sdk has no backend (docs/decisions.md says why): its builds listen through
    // NetworkChangeWatch.
    bool start();
    // Nothing more runs after this, a postponed run neither; for a dashboard that is being left.
    void stop();
    // A run waits for the end of the gap.
    bool has_postponed_run() const { return _postponed_timer.isActive(); }

    // What the backend and the wake timer call; public so tests can feed them.
    void reachability_changed(Reachability reachability);
    void check_for_wake();
    // An interface came up or changed: a return of the network as far as the platform says.
    // Posted from the platform's thread, run on this object's.
    Q_INVOKABLE void interfaces_changed();

  private:
    bool _watch_network();
    bool _watch_interfaces();
    void _run();
    void _run_postponed();

    std::function<void()> _sync_all;
    ClockSource _clock;
    ResyncDebounce _debounce;
    WakeDetector _wake;
    QTimer _wake_timer;
    QTimer _postponed_timer;
    bool _stopped = false;
    // Only a change to Online from anything else is a return; the value at start is none.
    Reachability _reachability = Reachability::Unknown;
    // Last, so that it is destroyed first: no platform callback runs once it is gone.
    std::unique_ptr<NetworkChangeWatch> _interfaces;
};

}  // namespace orvanta
