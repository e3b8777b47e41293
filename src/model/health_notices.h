// Decides when a subdomain's results are worth a notification: once when a subdomain that was
// working breaks (its second failure in a row after a success), and once when it works again.
// A single failure between successes is a passing hiccup and says nothing. A subdomain that has
// not succeeded since the program started never notifies: the window is open at start, so its
// row already told the user, and "broken" needs a working state to break from. Fed with every
// drained report; it needs no widgets.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <string>

#include "sync/report_queue.h"

namespace orvanta {

// How much of a report's message a notification carries: a notification is a glance, and the
// whole text (an error page, say) stays on the row.
inline constexpr qsizetype MAX_NOTICE_CHARACTERS = 200;

struct HealthNotice {
    enum class Kind { broken, recovered };
    Kind kind;
    QString title;
    QString text;
};

// "No se pudo actualizar {fqdn}" / "{fqdn} vuelve a estar al día", with the report's message
// (token-free, as every report is), on one line and bounded, as the text.
HealthNotice make_health_notice(HealthNotice::Kind kind, const SyncReport& report);

class HealthNotices {
  public:
    // The notice that `report` causes, if any. A report for a paused subdomain (a call that was
    // already running, or "sync everything now") never notifies and does not count.
    std::optional<HealthNotice> on_report(const SyncReport& report, bool paused);
    // A paused or removed subdomain starts over: after a resume it must succeed again before a
    // failure is news.
    void forget(const std::string& fqdn);

  private:
    struct Health {
        bool worked = false;  // a success since start (or since it was forgotten)
        int failures = 0;     // failures in a row since the last success
        bool broken = false;  // a "broken" notice went out and no success followed yet
    };
    std::map<std::string, Health> _health;
};

}  // namespace orvanta
