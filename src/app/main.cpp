// The process entry: libcurl, the toolkit, Spanish translations, the Google client description,
// the configuration location and the theme, then the main window and the event loop.
#include <curl/curl.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "app/resource_dir.h"
#include "app/theme.h"
#include "service/google_sign_in.h"
#include "state/subdomain_store.h"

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

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvanta-sync"));
    QApplication::setDesktopFileName(QStringLiteral("orvanta-sync"));
    // Hiding to the tray must not end the program; only quitting does.
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    install_spanish_translations(app);

    orvanta::GoogleSignIn::load_client(
        std::filesystem::path(orvanta::resource_dir().toStdU16String()));
    orvanta::config_location();
    orvanta::register_theme(app);

    int code = 0;
    {
        auto* window = new orvanta::App();
        window->show();
        code = QApplication::exec();
    }
    // Background calls may still be in flight and the threads that make them are never joined:
    // end the process without running destructors they might still use.
    std::fflush(nullptr);
    std::_Exit(code);
}
