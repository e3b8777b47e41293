#include "model/health_notices.h"

#include "model/bounded_text.h"

namespace orvanta {

namespace {

// A notification's text reaches a label that reads rich text (Qt's own balloon) or a
// notification service that may read markup; neither has a plain-text switch. Angle brackets
// become their look-alikes so that a reply cannot format, link or load anything there.
QString without_markup(QString text) {
    return text.replace(QLatin1Char('<'), QChar(0x2039)).replace(QLatin1Char('>'), QChar(0x203A));
}

// Notifications show one short paragraph; an fqdn from a hand-edited file or a service's reply
// may be anything.
QString one_line(const std::string& text) {
    return without_markup(
        bounded_text(QString::fromStdString(text).simplified(), MAX_NOTICE_CHARACTERS));
}

}  // namespace

HealthNotice make_health_notice(HealthNotice::Kind kind, const SyncReport& report) {
    const QString fqdn = one_line(report.fqdn);
    const QString title = kind == HealthNotice::Kind::broken
                              ? QStringLiteral("No se pudo actualizar %1").arg(fqdn)
                              : QStringLiteral("%1 vuelve a estar al día").arg(fqdn);
    return {kind, title, one_line(report.message)};
}

std::optional<HealthNotice> HealthNotices::on_report(const SyncReport& report, bool paused) {
    if (paused) return std::nullopt;
    Health& health = _health[report.fqdn];
    if (report.ok) {
        const bool was_broken = health.broken;
        health = {true, 0, false};
        if (was_broken) return make_health_notice(HealthNotice::Kind::recovered, report);
        return std::nullopt;
    }
    ++health.failures;
    if (health.worked && !health.broken && health.failures >= 2) {
        health.broken = true;
        return make_health_notice(HealthNotice::Kind::broken, report);
    }
    return std::nullopt;
}

void HealthNotices::forget(const std::string& fqdn) {
    _health.erase(fqdn);
}

}  // namespace orvanta
