// The process entry: the font configuration (read on a thread meanwhile), libcurl, the toolkit,
// Spanish translations, the Google client description, the configuration location, one running
// copy per configuration, the theme, then the main window and the event loop.
#include <curl/curl.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/app.h"
#include "app/font_warm_up.h"
#include "app/resource_dir.h"
#include "app/single_instance.h"
#include "service/google_sign_in.h"
#include "state/subdomain_store.h"
#include "views/theme.h"

namespace {

// The toolkit's own texts (dialog buttons, the context menu of entry fields) in Spanish: from the
// resource directory where a Windows installation puts them, else from Qt's own directory.
void install_spanish_translations(QApplication& app) {
    static QTranslator qt_base;
    const QString name = QStringLiteral("qtbase_es");
    const QStringList places = {orvanta::resource_file(QStringLiteral("translations")),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& place : places) {
        if (qt_base.load(name, place)) {
            app.installTranslator(&qt_base);
            return;
        }
    }
}

// Every subdomain has a worker thread, and glibc gives each thread that allocates a heap arena
// of its own, up to eight per core, which keeps its pages long after the thread's one call is
// done. The workers call seldom and briefly: a few shared arenas serve them without contention
// worth measuring and keep the memory per subdomain small.
void share_heap_arenas() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 4);
#endif
}

// A start that cannot run says why: in a message box, which is all a user who started it from
// a menu sees, and on standard error for a start from a terminal or a session log.
void tell_why_this_start_ends(const QString& notice) {
    std::fprintf(stderr, "%s\n", notice.toUtf8().constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Warning, orvanta::SingleInstance::notice_title(), notice,
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace

int main(int argc, char** argv) {
    share_heap_arenas();
    orvanta::FontWarmUp fonts;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvanta-sync"));
    QApplication::setDesktopFileName(QStringLiteral("orvanta-sync"));
    // Hiding to the tray must not end the program; only quitting does.
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    install_spanish_translations(app);

    orvanta::AppOptions options;
    options.google =
        std::make_shared<const orvanta::GoogleSignIn>(orvanta::GoogleSignIn::load_client(
            std::filesystem::path(orvanta::resource_dir().toStdU16String())));
    const orvanta::ConfigLocation& where = orvanta::config_location();

    // Before the window exists and before the saved list is read: a second copy must not touch
    // the configuration or the keyring at all.
    orvanta::SingleInstance instance(QString::fromStdU16String(where.dir.u16string()));
    const auto outcome = orvanta::SingleInstance::outcome_of(instance.claim());
    if (!outcome.run) {
        if (!outcome.notice.isEmpty()) {
            fonts.wait();
            tell_why_this_start_ends(outcome.notice);
        }
        return outcome.exit_code;
    }

    // The theme and the window are the first to need fonts.
    fonts.wait();
    orvanta::register_theme(app);

    int code = 0;
    {
        auto* window = new orvanta::App(std::move(options));
        instance.on_hand_over([window = QPointer<orvanta::App>(window)] {
            if (window) window->bring_to_front();
        });
        window->show();
        code = QApplication::exec();
    }
    // From here on a new start may be the first copy.
    instance.release();
    // Background calls may still be in flight and the threads that make them are never joined:
    // end the process without running destructors they might still use.
    std::fflush(nullptr);
    std::_Exit(code);
}
