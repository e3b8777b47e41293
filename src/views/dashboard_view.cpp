#include "views/dashboard_view.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <vector>

#include "base/settings.h"
#include "state/startup.h"
#include "state/subdomain_store.h"
#include "views/borrowed_look_button.h"
#include "views/elided_label.h"
#include "views/keyring_watch.h"
#include "views/round_toggle.h"
#include "views/theme.h"
#include "views/ui_alive_call.h"
#include "views/view_parts.h"
#include "views/wrapping_label.h"

namespace orvanta {
namespace {

constexpr int STATUS_WRAP_WIDTH = 230;
constexpr int FIRST_DRAIN_MS = 200;
// The workers start this long after the view's first paint: the frame still has to reach the
// display server and be shown, and twenty threads starting at once slowed that by several ms.
constexpr int WORKERS_AFTER_PAINT_MS = 20;
// A view that is not painted by then (never shown) starts its workers anyway.
constexpr int WORKERS_LATEST_MS = 100;
constexpr int DRAIN_INTERVAL_MS = 1000;
// The most a name takes in a question: the dialog stays narrower than the window.
constexpr int QUESTION_NAME_WIDTH = 200;

const QString PREPARING = QStringLiteral("Preparando…");
const QString PAUSED = QStringLiteral("En pausa");
const QString WAITING_FOR_KEYRING = QStringLiteral("Esperando al llavero del sistema…");

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Per entry, whether it is the first of its fqdn: the one a row shows and a worker syncs. One
// pass, since the rows are built before the first frame.
std::vector<bool> first_of_each_fqdn(const SubdomainList& entries) {
    std::vector<bool> first;
    first.reserve(entries.size());
    std::set<std::string> seen;
    for (const SubdomainEntry& entry : entries) first.push_back(seen.insert(entry.fqdn()).second);
    return first;
}

DashboardServices with_defaults(DashboardServices services) {
    if (!services.update_call) {
        services.update_call = [](const std::string& token) { return sync_once(token); };
    }
    // The keyring may ask for its password during these: the window stays alive meanwhile.
    if (!services.save) {
        services.save = [](const SubdomainList& list) {
            run_keeping_ui_alive([copy = list] { save_config(copy); });
        };
    }
    if (!services.clear) services.clear = [] { run_keeping_ui_alive([] { clear_config(); }); };
    if (!services.is_startup_enabled) {
        services.is_startup_enabled = [] { return StartupRegistration::is_startup_enabled(); };
    }
    if (!services.set_startup_enabled) {
        services.set_startup_enabled = [](bool enabled) {
            StartupRegistration::set_startup_enabled(enabled);
        };
    }
    if (!services.now) services.now = [] { return QTime::currentTime(); };
    if (!services.clocks) services.clocks = read_clocks;
    if (!services.open_url) {
        services.open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    }
    if (!services.start_thread) services.start_thread = start_detached_thread;
    if (!services.on_notice) services.on_notice = [](const HealthNotice&) {};
    if (!services.recover_tokens) {
        services.recover_tokens = [](const std::vector<nlohmann::ordered_json>& stored,
                                     Unlock unlock) {
            return recover_sealed_tokens(stored, unlock);
        };
    }
    if (!services.keyring_watch) services.keyring_watch = make_keyring_watch;
    return services;
}

QPushButton* hand_button(const QString& text, const QString& style, QWidget* parent,
                         const char* name) {
    return with_hand_cursor(styled_button(text, style, parent, name));
}

}  // namespace

DashboardView::DashboardView(QWidget* window, SubdomainList& subdomains,
                             std::function<void()> on_add, std::function<void()> on_change_account,
                             DashboardServices services)
    : QWidget(window),
      subdomains(subdomains),
      on_add(std::move(on_add)),
      on_change_account(std::move(on_change_account)),
      _services(with_defaults(std::move(services))),
      _engine(_services.update_call, _services.sync_interval, _services.start_thread),
      _resync([this] { _engine._sync_all_now(this->subdomains); }, _services.clocks),
      _recovery(new TokenRecovery(subdomains, _services.recover_tokens, _services.start_thread,
                                  _services.token_retry_interval, _services.keyring_watch, this)) {
    setObjectName(QStringLiteral("dashboard"));
    _recovery->on_recovered = [this](const std::string& fqdn) { _on_token_recovered(fqdn); };
    _recovery->on_missing = [this](const std::string& fqdn) { _on_token_missing(fqdn); };
    _build_layout();
    _render_rows();
    _start_workers_after_first_frame();
    _drain_timer.setSingleShot(true);
    connect(&_drain_timer, &QTimer::timeout, this, &DashboardView::_poll_queue);
    _drain_timer.start(FIRST_DRAIN_MS);
    // Loading the network backend talks to the system bus: not before the first frame.
    QTimer::singleShot(FIRST_DRAIN_MS, &_resync, &ResyncTrigger::start);
}

DashboardView::~DashboardView() {
    stop();
}

void DashboardView::_build_layout() {
    auto* layout = new QVBoxLayout(this);
    // The list's gutter comes out of the right padding; nothing else reaches that far.
    layout->setContentsMargins(VIEW_PADDING, VIEW_PADDING, VIEW_PADDING - LIST_GUTTER,
                               VIEW_PADDING);
    layout->setSpacing(0);

    layout->addWidget(brand_header(this), 0, Qt::AlignLeft);
    layout->addSpacing(14);

    update_frame = new QFrame(this);
    update_frame->setObjectName(QStringLiteral("update_frame"));
    update_frame->hide();
    layout->addWidget(update_frame);

    subtitle_label = plain_label(QStringLiteral("Sincronizando en segundo plano cada 5 minutos."),
                                 QStringLiteral("secondary"), this, "subtitle_label");
    layout->addWidget(subtitle_label, 0, Qt::AlignLeft);
    layout->addSpacing(16);

    // More rows than fit scroll inside the list area; the actions below stay in view.
    const ScrollingList list = scrolling_list(this);
    list_frame = list.frame;
    _list_layout = list.rows;
    layout->addWidget(list.area, 1);

    // Shown only while the list could not be saved.
    _save_error_label = new WrappingLabel(QString(), VIEW_CONTENT_WIDTH, this);
    _save_error_label->setObjectName(QStringLiteral("save_error_label"));
    apply_style(_save_error_label, QStringLiteral("danger"));
    _save_error_label->hide();
    layout->addWidget(_save_error_label, 0, Qt::AlignLeft);

    layout->addSpacing(16);
    layout->addWidget(_build_action_row());

    layout->addSpacing(18);
    _startup_switch = new RoundToggle(QStringLiteral("primary-round-toggle"),
                                      QString::fromUtf8(StartupRegistration::switch_text()), this);
    _startup_switch->setObjectName(QStringLiteral("startup_switch"));
    _startup_switch->setAccessibleName(_startup_switch->text());
    _startup_switch->setChecked(_services.is_startup_enabled());
    connect(_startup_switch, &RoundToggle::clicked, this, &DashboardView::_toggle_startup);
    layout->addWidget(_startup_switch, 0, Qt::AlignLeft);

    layout->addSpacing(14);
    auto* change = hand_button(QStringLiteral("Cambiar de cuenta"),
                               QStringLiteral("secondary-outline"), this, "change_account_button");
    connect(change, &QPushButton::clicked, this, &DashboardView::_change_account);
    layout->addWidget(change, 0, Qt::AlignLeft);
}

QWidget* DashboardView::_build_action_row() {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("action_row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* sync_all = hand_button(QStringLiteral("Sincronizar todo ahora"),
                                 QStringLiteral("secondary-outline"), row, "sync_all_button");
    connect(sync_all, &QPushButton::clicked, this, &DashboardView::_sync_all_now);
    auto* add = hand_button(QStringLiteral("+ Añadir subdominio"),
                            QStringLiteral("secondary-outline"), row, "add_button");
    connect(add, &QPushButton::clicked, this, [this] { on_add(); });
    layout->addWidget(sync_all);
    layout->addSpacing(8);
    layout->addWidget(add);
    layout->addStretch(1);
    return row;
}

void DashboardView::_render_rows() {
    while (QLayoutItem* item = _list_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        delete item;
    }
    row_widgets.clear();
    if (subdomains.empty()) {
        _list_layout->addWidget(plain_label(QStringLiteral("No estás sincronizando ningún "
                                                           "subdominio todavía."),
                                            QStringLiteral("secondary"), list_frame, "empty_label"),
                                0, Qt::AlignLeft);
    } else {
        const std::vector<bool> shown = first_of_each_fqdn(subdomains);
        for (int index = 0; index < static_cast<int>(subdomains.size()); ++index) {
            if (shown[index]) _list_layout->addWidget(_build_row(index));
        }
    }
    _list_layout->addStretch(1);
}

QWidget* DashboardView::_build_row(int index) {
    const SubdomainEntry& entry = subdomains[index];
    const std::string fqdn = entry.fqdn();
    auto* row = new QWidget(list_frame);
    row->setObjectName(QStringLiteral("row"));
    row->setProperty("fqdn", qt(fqdn));
    // One grid instead of a box holding a box of the two texts: a widget less per row. The name
    // and the status share the first column; the controls sit beside the name, at the top, not
    // in the middle of a status of many lines.
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setHorizontalSpacing(0);
    layout->setVerticalSpacing(2);
    layout->setColumnStretch(0, 1);
    layout->setColumnMinimumWidth(2, 8);

    // A long name gives way, in its middle, to the switch and the remove button.
    auto* fqdn_label = new ElidedLabel(qt(fqdn), row);
    fqdn_label->setObjectName(QStringLiteral("fqdn_label"));
    fqdn_label->setFont(FONT_MONO());
    layout->addWidget(fqdn_label, 0, 0);

    const Status status = _status_at_build(entry);
    auto* status_label = new WrappingLabel(QString(), STATUS_WRAP_WIDTH, row);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->set_text(status.text, status.tail);
    apply_style(status_label, status.style);
    layout->addWidget(status_label, 1, 0, Qt::AlignLeft);

    auto* enabled_switch = new RoundToggle(QStringLiteral("success-round-toggle"), QString(), row);
    enabled_switch->setObjectName(QStringLiteral("enabled_switch"));
    enabled_switch->setAccessibleName(QStringLiteral("Sincronizar %1").arg(qt(fqdn)));
    enabled_switch->setChecked(entry.enabled());
    connect(enabled_switch, &RoundToggle::clicked, this,
            [this, index](bool checked) { _toggle(index, checked); });
    layout->addWidget(enabled_switch, 0, 1, 2, 1, Qt::AlignTop);

    auto* remove = with_hand_cursor(new BorrowedLookButton(_remove_look(), row));
    remove->setObjectName(QStringLiteral("remove_button"));
    remove->setAccessibleName(QStringLiteral("Quitar %1").arg(qt(fqdn)));
    remove->setFixedWidth(remove->fontMetrics().horizontalAdvance(QStringLiteral("MMM")) + 4);
    remove->setProperty("orvantaCompact", true);
    connect(remove, &QPushButton::clicked, this, [this, index] { _remove(index); });
    layout->addWidget(remove, 0, 3, 2, 1, Qt::AlignTop);

    row_widgets[fqdn] = status_label;
    _show_history(fqdn);
    return row;
}

QPushButton* DashboardView::_remove_look() {
    if (!_remove_look_button) {
        _remove_look_button.reset(styled_button(
            QStringLiteral("✕"), QStringLiteral("danger-outline"), nullptr, "remove_look"));
        _remove_look_button->setProperty("orvantaCompact", true);
    }
    return _remove_look_button.get();
}

DashboardView::Status DashboardView::_status_at_build(const SubdomainEntry& entry) const {
    if (!entry.enabled()) return {PAUSED, QStringLiteral("secondary")};
    if (_recovery->waiting_for_first_answer(entry)) return _token_waiting();
    if (!entry.token_recovered()) return _token_unreadable();
    const auto found = last_status.find(entry.fqdn());
    if (found != last_status.end()) return found->second;
    return {PREPARING, QStringLiteral("secondary")};
}

void DashboardView::_start_workers_after_first_frame() {
    // A thread per subdomain started here, before the first frame, delayed that frame by a
    // fifth of a millisecond per subdomain on the UI thread (40 ms with 200 saved), and their
    // results only show from the first drain on anyway. They start just after the first frame
    // instead.
    _workers_timer.setSingleShot(true);
    connect(&_workers_timer, &QTimer::timeout, this, &DashboardView::_start_workers);
    _workers_timer.start(WORKERS_LATEST_MS);
}

bool DashboardView::event(QEvent* event) {
    if (event->type() == QEvent::Paint && _workers_timer.isActive() &&
        _workers_timer.interval() == WORKERS_LATEST_MS) {
        _workers_timer.start(WORKERS_AFTER_PAINT_MS);
    }
    return QWidget::event(event);
}

void DashboardView::_start_workers() {
    const std::vector<bool> shown = first_of_each_fqdn(subdomains);
    for (std::size_t index = 0; index < subdomains.size(); ++index) {
        if (shown[index] && subdomains[index].enabled()) _engine._start_worker(subdomains[index]);
    }
    // Tokens still sealed come in on their own thread; each starts its worker as it arrives.
    _recovery->request(_services.first_token_round);
}

const SubdomainEntry* DashboardView::_entry(const std::string& fqdn) const {
    const auto found = std::find_if(subdomains.begin(), subdomains.end(),
                                    [&](const SubdomainEntry& e) { return e.fqdn() == fqdn; });
    return found == subdomains.end() ? nullptr : &*found;
}

void DashboardView::_on_token_recovered(const std::string& fqdn) {
    // The fqdn's token may be a later duplicate's: only the shown entry's counts.
    const SubdomainEntry* entry = _entry(fqdn);
    if (entry == nullptr || !entry->enabled() || !entry->token_recovered()) return;
    _engine._start_worker(*entry);
    const Status status{PREPARING, QStringLiteral("secondary")};
    last_status[fqdn] = status;
    _set_row_status(fqdn, status);
}

void DashboardView::_on_token_missing(const std::string& fqdn) {
    const SubdomainEntry* entry = _entry(fqdn);
    if (entry == nullptr || !entry->enabled() || entry->token_recovered()) return;
    const Status status = _token_unreadable();
    last_status[fqdn] = status;
    _set_row_status(fqdn, status);
}

void DashboardView::_toggle(int index, bool enabled) {
    if (index < 0 || index >= static_cast<int>(subdomains.size())) return;
    SubdomainEntry& entry = subdomains[index];
    const std::string fqdn = entry.fqdn();
    // The worker stops before the save, which may wait as long as a keyring prompt stays open:
    // a paused row must not go on syncing meanwhile.
    if (!enabled) _engine._stop_worker(fqdn);
    entry.set_enabled(enabled);
    _save();
    Status status;
    if (enabled) {
        _engine._start_worker(entry);
        if (entry.token_recovered()) {
            status = {PREPARING, QStringLiteral("secondary")};
        } else {
            status =
                _recovery->waiting_for_first_answer(entry) ? _token_waiting() : _token_unreadable();
            _recovery->request(Unlock::never);
        }
    } else {
        status = {PAUSED, QStringLiteral("secondary")};
    }
    _notices.forget(fqdn);
    last_status[fqdn] = status;
    _set_row_status(fqdn, status);
}

void DashboardView::_remove(int index) {
    if (index < 0 || index >= static_cast<int>(subdomains.size())) return;
    const std::string fqdn = subdomains[index].fqdn();
    QPointer<DashboardView> alive(this);
    const QString name = fitted_name(qt(fqdn), fontMetrics(), QUESTION_NAME_WIDTH);
    const bool yes = _confirm(QStringLiteral("Quitar subdominio"),
                              QStringLiteral("¿Dejar de sincronizar %1?").arg(name));
    if (!alive || !yes) return;
    _engine._stop_worker(fqdn);
    subdomains.erase(subdomains.begin() + index);
    last_status.erase(fqdn);
    _history.forget(fqdn);
    _notices.forget(fqdn);
    _save();
    _render_rows();
    // A later entry of the same fqdn, kept in the file, is the shown one now.
    if (const SubdomainEntry* next = _entry(fqdn); next != nullptr && next->enabled()) {
        _engine._start_worker(*next);
    }
}

void DashboardView::_change_account() {
    QPointer<DashboardView> alive(this);
    const bool yes =
        _confirm(QStringLiteral("Cambiar de cuenta"),
                 QStringLiteral("¿Dejar de sincronizar todo y volver a la pantalla de login?"));
    if (!alive || !yes) return;
    stop();
    _services.clear();
    on_change_account();
}

void DashboardView::_toggle_startup(bool enabled) {
    // A failure leaves the switch where the user put it; the next dashboard reads the real state.
    try {
        _services.set_startup_enabled(enabled);
    } catch (const std::exception&) {
    }
}

void DashboardView::_sync_all_now() {
    _engine._sync_all_now(subdomains);
    // A token still missing is asked for again, and the keyring may ask the user to unlock it.
    _recovery->request(Unlock::ask);
}

void DashboardView::stop() {
    _workers_timer.stop();
    _resync.stop();
    _recovery->stop();
    _engine.stop();
}

void DashboardView::_poll_queue() {
    const auto& queue = _engine.queue();
    while (std::optional<SyncReport> report = queue->try_take()) _apply_report(*report);
    _drain_timer.start(DRAIN_INTERVAL_MS);
}

void DashboardView::_apply_report(const SyncReport& report) {
    const QTime now = _services.now();
    const Status status{qt(report.message),
                        report.ok ? QStringLiteral("success") : QStringLiteral("danger"),
                        QStringLiteral(" — ") + now.toString(QStringLiteral("HH:mm:ss"))};
    last_status[report.fqdn] = status;
    _set_row_status(report.fqdn, status);
    _track_result(report, now);
}

void DashboardView::_track_result(const SyncReport& report, const QTime& applied_at) {
    // A removed entry has no row to show a history on, and nothing to notify about.
    const auto entry =
        std::find_if(subdomains.begin(), subdomains.end(),
                     [&](const SubdomainEntry& e) { return e.fqdn() == report.fqdn; });
    if (entry == subdomains.end()) return;
    _history.add(report.fqdn, {applied_at, report.ok, qt(report.message)});
    _show_history(report.fqdn);
    if (std::optional<HealthNotice> notice = _notices.on_report(report, !entry->enabled())) {
        _services.on_notice(*notice);
    }
}

void DashboardView::_show_history(const std::string& fqdn) {
    const auto found = row_widgets.find(fqdn);
    if (found == row_widgets.end()) return;
    const QString text = history_text(_history.of(fqdn));
    WrappingLabel* status_label = found->second;
    status_label->set_tooltip_note(text);
    for (QWidget* up = status_label->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (up->objectName() != QLatin1String("row")) continue;
        up->setAccessibleDescription(text);
        if (auto* toggle = up->findChild<RoundToggle*>(QStringLiteral("enabled_switch"))) {
            toggle->setAccessibleDescription(text);
        }
        break;
    }
}

DashboardView::Status DashboardView::_token_unreadable() {
    return {QString::fromUtf8(token_unreadable_text()), QStringLiteral("danger"), QString()};
}

DashboardView::Status DashboardView::_token_waiting() {
    return {WAITING_FOR_KEYRING, QStringLiteral("secondary"), QString()};
}

void DashboardView::_set_row_status(const std::string& fqdn, const Status& status) {
    auto found = row_widgets.find(fqdn);
    if (found == row_widgets.end()) return;
    found->second->set_text(status.text, status.tail);
    apply_style(found->second, status.style);
}

void DashboardView::_save() {
    try {
        _services.save(subdomains);
        _save_error_label->hide();
        _save_error_label->clear();
    } catch (const std::exception& error) {
        show_save_failure(QString::fromUtf8(error.what()));
    }
}

void DashboardView::show_save_failure(const QString& detail) {
    _save_error_label->set_text(
        QStringLiteral("No se pudo guardar la configuración: %1").arg(detail));
    _save_error_label->show();
}

bool DashboardView::_confirm(const QString& title, const QString& text) {
    // Parented to the window, not to this view: the view may be replaced while the dialog is up.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text,
                                                QMessageBox::Yes | QMessageBox::No, window());
    box->setObjectName(QStringLiteral("confirm_dialog"));
    apply_theme_sheet(box);
    box->setTextFormat(Qt::PlainText);  // the text holds an fqdn from the file
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    const int answer = box->exec();
    if (box) box->deleteLater();
    return answer == QMessageBox::Yes;
}

QString DashboardView::download_target(const QString& download_url) {
    // Read as the browser call will read it.
    const QUrl url(download_url);
    const QString scheme = url.scheme().toLower();
    const bool web = url.isValid() && !url.host().isEmpty() &&
                     (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    return web ? download_url : qt(BASE_URL + "/panel");
}

void DashboardView::show_update_banner(const QString& version, const QString& download_url) {
    if (update_frame->isVisible() || update_frame->property("filled").toBool()) return;
    update_frame->setProperty("filled", true);
    auto* layout = new QHBoxLayout(update_frame);
    layout->setContentsMargins(0, 0, LIST_GUTTER, 14);
    layout->setSpacing(0);
    // The version is the service's text: however long, it gives way to the button.
    const QString head = QStringLiteral("Hay una versión nueva (");
    const QString tail = QStringLiteral(").");
    auto* notice = new ElidedLabel(head + version + tail, update_frame, head.size(), tail.size());
    notice->setObjectName(QStringLiteral("update_label"));
    apply_style(notice, QStringLiteral("warning"));
    auto* download = hand_button(QStringLiteral("Descargar →"), QStringLiteral("warning-outline"),
                                 update_frame, "download_button");
    connect(download, &QPushButton::clicked, this,
            [this, target = download_target(download_url)] { _services.open_url(target); });
    layout->addWidget(notice, 0, Qt::AlignVCenter);
    layout->addSpacing(10);
    layout->addWidget(download, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    update_frame->show();
}

}  // namespace orvanta
