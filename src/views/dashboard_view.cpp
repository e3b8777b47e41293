/*
 * Builds the dashboard's widgets and keeps them in step with a DashboardModel, which holds the
 * state. Clicks go to the model or to the owner's callbacks; the model answers with signals, each
 * of which refreshes one part: the whole list, one row's status, one row's history or the save
 * error. The refreshes of a single row find their label by fqdn in row_widgets, which is filled as
 * the rows are built. Removing an entry and changing account first ask in a modal dialog, during
 * which this view may be destroyed.
 */
#include "views/dashboard_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "views/borrowed_look_button.h"
#include "views/desktop_services.h"
#include "views/elided_label.h"
#include "views/round_toggle.h"
#include "views/theme.h"
#include "views/view_parts.h"
#include "views/wrapping_label.h"

namespace orvanta {
namespace {

// A longer status takes more lines instead of more width, which leaves room for the switch and the
// remove button beside it.
constexpr int STATUS_WRAP_WIDTH = 230;
// The most a name takes in a question: the dialog stays narrower than the window.
constexpr int QUESTION_NAME_WIDTH = 200;

// Reads the bytes as UTF-8, the encoding toStdString writes, so an fqdn that goes through a signal
// as a QString comes back as the same map key.
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QPushButton* hand_button(const QString& text, const QString& style, QWidget* parent,
                         const char* name) {
    return with_hand_cursor(styled_button(text, style, parent, name));
}

}  // namespace

// The order of the body matters. The layout comes first because _render_rows fills the list it
// creates, and the model starts last, when the rows exist and the signals are connected, so that
// nothing it emits from its start on is missed.
DashboardView::DashboardView(QWidget* window, SubdomainList& subdomains,
                             std::function<void()> on_add, std::function<void()> on_change_account,
                             DashboardServices services)
    : QWidget(window),
      on_add(std::move(on_add)),
      on_change_account(std::move(on_change_account)),
      _services(with_desktop_services(std::move(services))),
      _model(subdomains, _services) {
    setObjectName(QStringLiteral("dashboard"));
    _build_layout();
    _render_rows();
    connect(&_model, &DashboardModel::rows_changed, this, &DashboardView::_render_rows);
    connect(&_model, &DashboardModel::status_changed, this,
            [this](const QString& fqdn) { _show_status(fqdn.toStdString()); });
    connect(&_model, &DashboardModel::history_changed, this,
            [this](const QString& fqdn) { _show_history(fqdn.toStdString()); });
    connect(&_model, &DashboardModel::save_error_changed, this, &DashboardView::_show_save_error);
    _model.start();
}

DashboardView::~DashboardView() {
    stop();
}

// Runs once, from the constructor. The widgets it stores in members are the ones later refreshes
// fill, show or hide; the rest are reached only through their signals.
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
    // A hidden widget takes no room in the layout, so the subtitle sits right under the header's
    // spacing until show_update_banner fills the frame.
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
    // The only stretch in this column: spare height goes to the list, and the widgets around it
    // keep their own.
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
    _startup_switch =
        new RoundToggle(QStringLiteral("primary-round-toggle"), _model.startup_switch_text(), this);
    _startup_switch->setObjectName(QStringLiteral("startup_switch"));
    _startup_switch->setAccessibleName(_startup_switch->text());
    _startup_switch->setChecked(_model.is_startup_enabled());
    // Connected after setChecked, so that showing the present state cannot be taken for a request
    // to change it.
    connect(_startup_switch, &RoundToggle::clicked, &_model, &DashboardModel::set_startup_enabled);
    layout->addWidget(_startup_switch, 0, Qt::AlignLeft);

    layout->addSpacing(14);
    auto* change = hand_button(QStringLiteral("Cambiar de cuenta"),
                               QStringLiteral("secondary-outline"), this, "change_account_button");
    connect(change, &QPushButton::clicked, this, &DashboardView::_change_account);
    layout->addWidget(change, 0, Qt::AlignLeft);
}

// Syncing is the model's work and goes straight to it; adding needs another screen, so it is left
// to the owner through on_add. The stretch at the end keeps both buttons at the left.
QWidget* DashboardView::_build_action_row() {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("action_row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* sync_all = hand_button(QStringLiteral("Sincronizar todo ahora"),
                                 QStringLiteral("secondary-outline"), row, "sync_all_button");
    connect(sync_all, &QPushButton::clicked, &_model, &DashboardModel::sync_all_now);
    auto* add = hand_button(QStringLiteral("+ Añadir subdominio"),
                            QStringLiteral("secondary-outline"), row, "add_button");
    connect(add, &QPushButton::clicked, this, [this] { on_add(); });
    layout->addWidget(sync_all);
    layout->addSpacing(8);
    layout->addWidget(add);
    layout->addStretch(1);
    return row;
}

// Rebuilds the whole list from the model. Deleting a layout item does not delete its widget, so
// both are deleted; the stretch at the end has no widget and loses only its item.
void DashboardView::_render_rows() {
    while (QLayoutItem* item = _list_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        delete item;
    }
    // The map points at status labels inside the rows just deleted, so it must be emptied before
    // anything looks up an fqdn.
    row_widgets.clear();
    if (_model.entries().empty()) {
        _list_layout->addWidget(plain_label(QStringLiteral("No estás sincronizando ningún "
                                                           "subdominio todavía."),
                                            QStringLiteral("secondary"), list_frame, "empty_label"),
                                0, Qt::AlignLeft);
    } else {
        for (const std::size_t index : _model.rows()) _list_layout->addWidget(_build_row(index));
    }
    // Keeps a few rows together at the top of the area. The loop above takes this item out again
    // at the next render.
    _list_layout->addStretch(1);
}

// The click handlers capture the entry's position, not its fqdn, so the rows have to be rebuilt
// when positions in the list shift.
QWidget* DashboardView::_build_row(std::size_t index) {
    const SubdomainEntry& entry = _model.entries()[index];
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
    // Column 2 holds no widget: it is the gap of 8 pixels between the switch and the remove
    // button, as the grid's own horizontal spacing is zero.
    layout->setColumnMinimumWidth(2, 8);

    // A long name gives way, in its middle, to the switch and the remove button.
    auto* fqdn_label = new ElidedLabel(qt(fqdn), row);
    fqdn_label->setObjectName(QStringLiteral("fqdn_label"));
    fqdn_label->setFont(FONT_MONO());
    layout->addWidget(fqdn_label, 0, 0);

    // Asked of the model at build time, so a rebuilt row shows the status already known instead of
    // starting blank.
    const DashboardModel::Status status = _model.status(fqdn);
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
            [this, index](bool checked) { _model.toggle(index, checked); });
    layout->addWidget(enabled_switch, 0, 1, 2, 1, Qt::AlignTop);

    auto* remove = with_hand_cursor(new BorrowedLookButton(_remove_look(), row));
    remove->setObjectName(QStringLiteral("remove_button"));
    remove->setAccessibleName(QStringLiteral("Quitar %1").arg(qt(fqdn)));
    // Sized from the font, not from the cross it shows: if three M's measure 30 pixels, the button
    // is 34 wide. The fixed width overrides the one the look button suggests.
    remove->setFixedWidth(remove->fontMetrics().horizontalAdvance(QStringLiteral("MMM")) + 4);
    remove->setProperty("orvantaCompact", true);
    connect(remove, &QPushButton::clicked, this, [this, index] { _remove(index); });
    layout->addWidget(remove, 0, 3, 2, 1, Qt::AlignTop);

    // Registered before _show_history, which finds the label through this map and would otherwise
    // return without doing anything. The switch must exist by then too, since it gets the same
    // text.
    row_widgets[fqdn] = status_label;
    _show_history(fqdn);
    return row;
}

// Made at the first row and shared by all later ones. It has no parent, so the smart pointer owns
// it. As a member it is destroyed before the view's child widgets; the rows' buttons bear that
// because they hold it through a QPointer.
QPushButton* DashboardView::_remove_look() {
    if (!_remove_look_button) {
        _remove_look_button.reset(styled_button(
            QStringLiteral("✕"), QStringLiteral("danger-outline"), nullptr, "remove_look"));
        // The borrowed buttons pass this one to the style as the widget to draw, so a sheet rule
        // on this property is matched here.
        _remove_look_button->setProperty("orvantaCompact", true);
    }
    return _remove_look_button.get();
}

void DashboardView::_remove(std::size_t index) {
    if (index >= _model.entries().size()) return;
    const std::string fqdn = _model.entries()[index].fqdn();
    // The dialog runs an event loop of its own, in which this view can be deleted. After _confirm
    // no member may be touched until this pointer has been checked.
    QPointer<DashboardView> alive(this);
    const QString name = fitted_name(qt(fqdn), fontMetrics(), QUESTION_NAME_WIDTH);
    const bool yes = _confirm(QStringLiteral("Quitar subdominio"),
                              QStringLiteral("¿Dejar de sincronizar %1?").arg(name));
    if (!alive || !yes) return;
    _model.remove(index);
}

void DashboardView::_change_account() {
    QPointer<DashboardView> alive(this);
    const bool yes =
        _confirm(QStringLiteral("Cambiar de cuenta"),
                 QStringLiteral("¿Dejar de sincronizar todo y volver a la pantalla de login?"));
    if (!alive || !yes) return;
    // The model gives up the account before the owner is told. The callback comes last, so nothing
    // here uses the view after the owner has had the chance to replace it.
    _model.change_account();
    on_change_account();
}

// The destructor calls this as well, so a view stopped earlier by its owner stops its model a
// second time.
void DashboardView::stop() {
    _model.stop();
}

// Tells the model of every paint of this view, not just the first, and then passes the event on so
// that normal handling goes ahead.
bool DashboardView::event(QEvent* event) {
    if (event->type() == QEvent::Paint) _model.painted();
    return QWidget::event(event);
}

// Gives one text to the label's tooltip and, for screen readers, to the row and its switch. An
// fqdn without a row is ignored.
void DashboardView::_show_history(const std::string& fqdn) {
    const auto found = row_widgets.find(fqdn);
    if (found == row_widgets.end()) return;
    const QString text = history_text(_model.history(fqdn));
    WrappingLabel* status_label = found->second;
    status_label->set_tooltip_note(text);
    // Climbs to the row by object name, so widgets may be put between label and row without
    // breaking this. The names "row" and "enabled_switch" must match those set in _build_row;
    // otherwise the descriptions are silently left out.
    for (QWidget* up = status_label->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (up->objectName() != QLatin1String("row")) continue;
        up->setAccessibleDescription(text);
        if (auto* toggle = up->findChild<RoundToggle*>(QStringLiteral("enabled_switch"))) {
            toggle->setAccessibleDescription(text);
        }
        break;
    }
}

// Changes the label in place, so the row's other widgets, and the keyboard focus on them, survive.
// The style is applied along with the text because both depend on the status.
void DashboardView::_show_status(const std::string& fqdn) {
    const auto found = row_widgets.find(fqdn);
    if (found == row_widgets.end()) return;
    const DashboardModel::Status status = _model.status(fqdn);
    found->second->set_text(status.text, status.tail);
    apply_style(found->second, status.style);
}

void DashboardView::_show_save_error() {
    const QString& error = _model.save_error();
    if (error.isEmpty()) {
        _save_error_label->hide();
        _save_error_label->clear();
    } else {
        _save_error_label->set_text(error);
        _save_error_label->show();
    }
}

// Only hands the detail to the model; the label is filled by _show_save_error, when the model
// signals a changed error.
void DashboardView::show_save_failure(const QString& detail) {
    _model.show_save_failure(detail);
}

// Blocks until answered and returns true for Yes alone; Escape or closing the dialog counts as No.
// Nothing after exec touches this view, which callers rely on when it was deleted meanwhile.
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
    // If the window was destroyed during exec, it took the box with it and the pointer is null;
    // otherwise the box is still there and has to be deleted here.
    if (box) box->deleteLater();
    return answer == QMessageBox::Yes;
}

// The first call wins: a later one, even with another version, changes nothing. The "filled"
// property is needed because isVisible is false while the view itself is hidden, and a widget
// cannot take a second layout.
void DashboardView::show_update_banner(const QString& version, const QString& download_url) {
    if (update_frame->isVisible() || update_frame->property("filled").toBool()) return;
    update_frame->setProperty("filled", true);
    auto* layout = new QHBoxLayout(update_frame);
    // The right margin gives back the gutter that the view's own right padding left out. The 14
    // pixels below belong to the frame, so that gap disappears with it while it is hidden.
    layout->setContentsMargins(0, 0, LIST_GUTTER, 14);
    layout->setSpacing(0);
    // The version is the service's text: however long, it gives way to the button.
    const QString head = QStringLiteral("Hay una versión nueva (");
    const QString tail = QStringLiteral(").");
    // The two sizes mark the fixed text around the version: 23 characters before it and 2 after
    // it.
    auto* notice = new ElidedLabel(head + version + tail, update_frame, head.size(), tail.size());
    notice->setObjectName(QStringLiteral("update_label"));
    apply_style(notice, QStringLiteral("warning"));
    auto* download = hand_button(QStringLiteral("Descargar →"), QStringLiteral("warning-outline"),
                                 update_frame, "download_button");
    // The target is worked out now and copied into the handler, so a click opens what
    // download_target returned, not the address as received.
    connect(download, &QPushButton::clicked, this,
            [this, target = DashboardModel::download_target(download_url)] {
                _services.browser->open_url(target);
            });
    layout->addWidget(notice, 0, Qt::AlignVCenter);
    layout->addSpacing(10);
    layout->addWidget(download, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    update_frame->show();
}

}  // namespace orvanta
