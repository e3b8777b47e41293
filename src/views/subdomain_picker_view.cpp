#include "views/subdomain_picker_view.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "model/posted_calls.h"
#include "service/service_session.h"
#include "views/elided_label.h"
#include "views/theme.h"
#include "views/view_parts.h"
#include "views/wrapping_label.h"

namespace orvanta {
namespace {

constexpr int TITLE_SPACING_BELOW = 16;
constexpr int STATUS_SPACING_ABOVE = 12;
constexpr int BACK_SPACING_ABOVE = 16;
constexpr int ROW_PADDING = 5;
// The status line holds at most this many lines, so "← Volver" below it stays in the window.
constexpr int STATUS_MAX_LINES = 8;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A label that acts on a press of the primary mouse button, as a link does.
class PressableLabel : public QLabel {
  public:
    PressableLabel(const QString& text, std::function<void()> on_press, QWidget* parent)
        : QLabel(text, parent), _on_press(std::move(on_press)) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            QLabel::mousePressEvent(event);
            return;
        }
        event->accept();
        _on_press();
    }

  private:
    std::function<void()> _on_press;
};

}  // namespace

SubdomainPickerView::SubdomainPickerView(QWidget* window, std::shared_ptr<ServiceSession> session,
                                         std::function<void(const ListedSubdomain&)> on_selected,
                                         std::function<void()> on_back,
                                         std::set<std::string> already_syncing,
                                         std::string base_url, ThreadStart start)
    : QWidget(window),
      session(std::move(session)),
      on_selected(std::move(on_selected)),
      already_syncing(std::move(already_syncing)),
      _base_url(std::move(base_url)),
      _load_calls(new PostedCalls(this)) {
    _build_layout(std::move(on_back));
    _start_load(start);
}

SubdomainPickerView::~SubdomainPickerView() {
    // From here on a load thread posts to nothing, and what it posted before is dropped.
    _load_calls->close();
}

void SubdomainPickerView::_build_layout(std::function<void()> on_back) {
    auto* layout = new QVBoxLayout(this);
    // The list's gutter comes out of the right padding; nothing else reaches that far.
    layout->setContentsMargins(VIEW_PADDING, VIEW_PADDING, VIEW_PADDING - LIST_GUTTER,
                               VIEW_PADDING);
    layout->setSpacing(0);

    auto* title = new QLabel(QStringLiteral("Elige qué subdominio sincronizar"), this);
    title->setObjectName(QStringLiteral("title_label"));
    title->setFont(FONT_TITLE());
    layout->addWidget(title, 0, Qt::AlignLeft);
    layout->addSpacing(TITLE_SPACING_BELOW);

    // A list taller than the window scrolls, so the back button below always stays in view.
    const ScrollingList list = scrolling_list(this);
    list_frame = list.frame;
    _list_layout = list.rows;
    layout->addWidget(list.area, 1);

    layout->addSpacing(STATUS_SPACING_ABOVE);
    // Texts from the service are shown as they are, never read as markup, and wrap within the
    // view instead of widening it past the window.
    status_label =
        new WrappingLabel(QStringLiteral("Cargando…"), VIEW_CONTENT_WIDTH, this, STATUS_MAX_LINES);
    status_label->setObjectName(QStringLiteral("status_label"));
    apply_style(status_label, QStringLiteral("secondary"));
    layout->addWidget(status_label, 0, Qt::AlignLeft);

    layout->addSpacing(BACK_SPACING_ABOVE);
    auto* back = styled_button(QStringLiteral("← Volver"), QStringLiteral("secondary-outline"),
                               this, "back_button");
    // The callback may destroy this view; it runs from its own copy.
    connect(back, &QPushButton::clicked, this, [on_back = std::move(on_back)] {
        const auto callback = on_back;
        if (callback) callback();
    });
    layout->addWidget(back, 0, Qt::AlignLeft);
}

void SubdomainPickerView::_start_load(const ThreadStart& start) {
    const std::optional<std::string> failure =
        start_thread(start, [session = session, base_url = _base_url, view = this,
                             inbox = _load_calls->inbox()]() mutable {
            _load(std::move(session), std::move(base_url), view, std::move(inbox));
        });
    // No thread, no load: the view says so like any other failed load.
    if (failure) _set_status(LIST_FAILED_DETAIL_PREFIX + *failure);
}

// Runs on the load thread: it touches no widget and reads nothing of the view; `view` is only
// used by the posted call, which runs on the UI thread while the view exists. Its own share of
// the session keeps the session alive until the call has ended, whatever the window does.
void SubdomainPickerView::_load(std::shared_ptr<ServiceSession> session, std::string base_url,
                                SubdomainPickerView* view,
                                std::shared_ptr<PostedCalls::Inbox> inbox) {
    SubdomainListResult result;
    try {
        result = fetch_subdomains(*session, base_url);
    } catch (const std::exception& error) {
        result =
            SubdomainListResult{false, {}, LIST_FAILED_DETAIL_PREFIX + std::string(error.what())};
    }
    inbox->post(
        [view, result = std::move(result)]() mutable { view->_show_result(std::move(result)); });
}

void SubdomainPickerView::_show_result(SubdomainListResult result) {
    if (result.ok) {
        _render(std::move(result.subdomains));
    } else {
        _set_status(result.status);
    }
}

void SubdomainPickerView::_set_status(const std::string& text) {
    status_label->set_text(q(text));
}

void SubdomainPickerView::_render(std::vector<ListedSubdomain> listed) {
    listed_subdomains = std::move(listed);
    status_label->set_text(QString());
    const SubdomainOffer offer = offer_subdomains(listed_subdomains, already_syncing);
    if (offer.show_panel_link) _add_panel_link();
    for (const ListedSubdomain& subdomain : offer.rows) _add_row(subdomain);
    _list_layout->addStretch(1);
    status_label->set_text(q(offer.status));
    _order_keyboard_focus();
}

void SubdomainPickerView::_order_keyboard_focus() {
    // Rows are made after "← Volver"; Tab should still go down the list first, then back.
    const auto buttons = list_frame->findChildren<QPushButton*>(QStringLiteral("choose_button"));
    auto* back = findChild<QPushButton*>(QStringLiteral("back_button"));
    QWidget* previous = nullptr;
    for (QPushButton* button : buttons) {
        if (previous != nullptr) setTabOrder(previous, button);
        previous = button;
    }
    if (previous != nullptr && back != nullptr) setTabOrder(previous, back);
    // A keyboard user arriving from the login view has nothing focused yet.
    QWidget* focused = QApplication::focusWidget();
    if (!buttons.isEmpty() && (focused == nullptr || !isAncestorOf(focused))) {
        buttons.front()->setFocus(Qt::TabFocusReason);
    }
}

void SubdomainPickerView::_add_panel_link() {
    auto* link = new PressableLabel(
        QStringLiteral("Abrir panel web →"), [this] { _open_panel(); }, list_frame);
    link->setObjectName(QStringLiteral("panel_link"));
    link->setCursor(Qt::PointingHandCursor);
    apply_style(link, QStringLiteral("info"));
    _list_layout->addWidget(link, 0, Qt::AlignLeft);
}

void SubdomainPickerView::_add_row(const ListedSubdomain& subdomain) {
    auto* row = new QWidget(list_frame);
    row->setObjectName(QStringLiteral("subdomain_row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, ROW_PADDING, 0, ROW_PADDING);
    layout->setSpacing(0);

    // A long name gives way, in its middle, to the button.
    auto* fqdn = new ElidedLabel(q(subdomain.fqdn), row);
    fqdn->setObjectName(QStringLiteral("fqdn_label"));
    fqdn->setFont(FONT_MONO());
    layout->addWidget(fqdn, 1);

    auto* choose = styled_button(QStringLiteral("Sincronizar este"), QStringLiteral("primary"), row,
                                 "choose_button");
    // The main window replaces this view from inside the callback, so the callback and the
    // chosen subdomain are copies that outlive it.
    connect(choose, &QPushButton::clicked, this, [this, subdomain] {
        const auto callback = on_selected;
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): it outlives the view
        const ListedSubdomain chosen = subdomain;
        if (callback) callback(chosen);
    });
    layout->addWidget(choose, 0, Qt::AlignRight | Qt::AlignVCenter);

    _list_layout->addWidget(row);
}

void SubdomainPickerView::_open_panel() const {
    QDesktopServices::openUrl(QUrl(q(_base_url + "/panel")));
}

}  // namespace orvanta
