// Stand-ins for the main window's seams (the saved list's storage, the desktop, the update
// source, Google sign-in) and the ways a test looks at the window as a user would: the one view
// it shows, its widgets by object name, the tray icon and its menu.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/app.h"
#include "app/tray_icon.h"
#include "model/memory_services.h"
#include "views/login_view.h"
#include "views/subdomain_picker_view.h"

namespace orvanta::testing {

// The saved list in memory: what the window reads at start and every list it writes.
class MemoryListStorage : public SavedListStorage {
  public:
    SubdomainList load() override { return stored; }
    void save(const SubdomainList& list) override {
        if (fail_saves) throw std::runtime_error("sin espacio");
        saves.push_back(list);
    }

    SubdomainList stored;
    std::vector<SubdomainList> saves;
    bool fail_saves = false;
};

// A desktop that records the balloons and the end of the process instead of showing or doing
// them.
class RecordingDesktop : public DesktopShell {
  public:
    bool tray_available() const override { return tray; }
    void show_balloon(TrayIcon&, const QString& title, const QString& text) override {
        balloons << title + QStringLiteral(" | ") + text;
    }
    void quit_process() override { ++quits; }

    bool tray = true;
    QStringList balloons;  // "title | text"
    int quits = 0;
};

// An update check whose answer is fixed; it is asked on the window's background thread.
class FixedUpdate : public UpdateSource {
  public:
    explicit FixedUpdate(std::optional<UpdateInfo> info = std::nullopt) : _info(std::move(info)) {}
    std::optional<UpdateInfo> check_for_update() const override { return _info; }

  private:
    const std::optional<UpdateInfo> _info;
};

// A window on these stand-ins, without an update to announce, whose dashboard's calls all succeed
// (at once, then hourly) and whose saves and start-at-login switch stay in memory.
inline AppOptions memory_app_options(std::shared_ptr<MemoryListStorage> storage,
                                     std::shared_ptr<RecordingDesktop> desktop) {
    AppOptions o;
    o.icon_path = QStringLiteral(ORVANTA_ICON_PATH);
    o.storage = std::move(storage);
    o.desktop = std::move(desktop);
    o.updates = std::make_shared<FixedUpdate>();
    o.dashboard_services.sync = std::make_shared<CallSync>(
        [](const std::string&) {
            return SyncOutcome{true, "IP actualizada"};
        },
        std::chrono::hours(1));
    o.dashboard_services.storage = std::make_shared<MemoryStorage>();
    o.dashboard_services.startup = std::make_shared<MemoryStartup>();
    return o;
}

// The view the window shows: its one child view that is not hidden (a replaced one is hidden at
// once and deleted later).
inline QWidget* shown_view(App& app) {
    for (QWidget* child : app.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const bool view = qobject_cast<LoginView*>(child) || qobject_cast<DashboardView*>(child) ||
                          qobject_cast<SubdomainPickerView*>(child);
        if (view && !child->isHidden()) return child;
    }
    return nullptr;
}

inline QString shown(App& app) {
    QWidget* view = shown_view(app);
    if (qobject_cast<DashboardView*>(view)) return QStringLiteral("dashboard");
    if (qobject_cast<LoginView*>(view)) return QStringLiteral("login");
    if (qobject_cast<SubdomainPickerView*>(view)) return QStringLiteral("picker");
    return QStringLiteral("none");
}

// A widget of the shown view by object name, or null.
template <typename T>
T* in_view(App& app, const QString& name) {
    QWidget* view = shown_view(app);
    return view ? view->findChild<T*>(name) : nullptr;
}

inline QString text_in_view(App& app, const QString& name) {
    const auto* label = in_view<QLabel>(app, name);
    return label ? label->text() : QString();
}

// The icon in the tray while the window is hidden there, else null.
inline TrayIcon* tray_of(App& app) {
    return app.findChild<TrayIcon*>(QStringLiteral("tray_icon"));
}

// Chooses "Abrir Orvanta" (0) or "Salir" (1) in the tray icon's menu.
inline void choose_in_tray(App& app, int item) {
    TrayIcon* tray = tray_of(app);
    QVERIFY(tray != nullptr);
    tray->menu()->actions().at(item)->trigger();
}

// Answers the next question the window asks (a QMessageBox named "confirm_dialog") with
// `answer`, once it shows.
inline void answer_next_question(QMessageBox::StandardButton answer) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || box->objectName() != QLatin1String("confirm_dialog"))
                continue;
            box->button(answer)->click();
            poll->deleteLater();
            return;
        }
    });
    poll->start();
}

}  // namespace orvanta::testing
