// The main screen once subdomains are saved: one row per fqdn with its latest result, its
// pause switch and its remove button; sync everything now, add a subdomain, start at login,
// change account; and the update notice. What the rows say and everything that syncs is its
// DashboardModel's (model/dashboard_model.h): the view draws the model, redraws what its
// signals name, and hands it the user's clicks once a question, where there is one, is answered.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "model/dashboard_model.h"
#include "model/dashboard_services.h"
#include "state/subdomain_entry.h"

class QLabel;
class QFrame;
class QPushButton;
class QVBoxLayout;

namespace orvanta {

class RoundToggle;
class WrappingLabel;

class DashboardView : public QWidget {
    Q_OBJECT

  public:
    // Members of `services` left empty get the real ones (with_desktop_services).
    DashboardView(QWidget* window, SubdomainList& subdomains, std::function<void()> on_add,
                  std::function<void()> on_change_account, DashboardServices services = {});
    ~DashboardView() override;

    DashboardModel& model() { return _model; }

    // Tells every worker to stop, without waiting.
    void stop();
    // Fills and shows the update notice once; later calls do nothing.
    void show_update_banner(const QString& version, const QString& download_url);

    // Shows that the list could not be saved, until the next save succeeds.
    void show_save_failure(const QString& detail);

  protected:
    // The view's first paint lets the workers start, see DashboardModel::painted.
    bool event(QEvent* event) override;

  private:
    void _build_layout();
    QWidget* _build_action_row();
    void _render_rows();
    QWidget* _build_row(std::size_t index);
    void _remove(std::size_t index);
    void _change_account();
    void _show_status(const std::string& fqdn);
    // Puts the fqdn's recent results on its row: the status tooltip, and the accessible
    // description of the row and of its switch, which is where the keyboard reaches the row.
    void _show_history(const std::string& fqdn);
    void _show_save_error();
    bool _confirm(const QString& title, const QString& text);
    // The never shown button every row's remove button is drawn and measured by.
    QPushButton* _remove_look();

    std::function<void()> on_add;
    std::function<void()> on_change_account;
    DashboardServices _services;
    DashboardModel _model;
    std::map<std::string, WrappingLabel*> row_widgets;

    QFrame* update_frame = nullptr;
    QLabel* subtitle_label = nullptr;
    QWidget* list_frame = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    WrappingLabel* _save_error_label = nullptr;
    RoundToggle* _startup_switch = nullptr;
    std::unique_ptr<QPushButton> _remove_look_button;
};

}  // namespace orvanta
