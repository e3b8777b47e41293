// The screen on which the user picks which of the account's subdomains this machine keeps up to
// date. It loads the account's list on a background thread, leaves out the fqdns already saved
// and offers the others one row each; "← Volver" works at any time, also while loading.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/detached_thread.h"
#include "base/settings.h"
#include "model/posted_calls.h"
#include "service/subdomain_list.h"

class QVBoxLayout;

namespace orvanta {

class ServiceSession;
class WrappingLabel;

class SubdomainPickerView : public QWidget {
    Q_OBJECT

  public:
    // Builds the layout and starts the load at once. `base_url` is where the list call and the
    // panel link go, `start` makes the load's thread; only tests give others.
    SubdomainPickerView(QWidget* window, std::shared_ptr<ServiceSession> session,
                        std::function<void(const ListedSubdomain&)> on_selected,
                        std::function<void()> on_back, std::set<std::string> already_syncing,
                        std::string base_url = BASE_URL, ThreadStart start = start_detached_thread);
    ~SubdomainPickerView() override;

    SubdomainPickerView(const SubdomainPickerView&) = delete;
    SubdomainPickerView& operator=(const SubdomainPickerView&) = delete;

  private:
    void _build_layout(std::function<void()> on_back);
    void _start_load(const ThreadStart& start);
    static void _load(std::shared_ptr<ServiceSession> session, std::string base_url,
                      SubdomainPickerView* view, std::shared_ptr<PostedCalls::Inbox> inbox);
    // Posted by the load thread; runs on the UI thread.
    void _show_result(SubdomainListResult result);

    void _set_status(const std::string& text);
    void _render(std::vector<ListedSubdomain> listed);
    void _add_panel_link();
    void _add_row(const ListedSubdomain& subdomain);
    void _order_keyboard_focus();
    void _open_panel() const;

    std::shared_ptr<ServiceSession> session;
    std::function<void(const ListedSubdomain&)> on_selected;
    const std::set<std::string> already_syncing;
    std::vector<ListedSubdomain> listed_subdomains;
    const std::string _base_url;
    PostedCalls* _load_calls;  // where the load thread hands its result over

    QWidget* list_frame = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    WrappingLabel* status_label = nullptr;
};

}  // namespace orvanta
