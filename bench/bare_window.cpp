// The yardstick for start-up time and memory: what Qt Widgets costs on this machine before the
// program does anything of its own. One empty top-level window of the program's size, shown
// the way the program shows its own, and nothing else.
//
// Two variants are not yardsticks but show where the program's extra cost comes from:
// - with --text the window also shows one line of text in the default font: the price of the
//   first text (fontconfig, a font file, shaping), which any real view pays;
// - bare_window_libraries is built from this file linked with every library the program links
//   (libcurl and its TLS stack, libsecret, Qt Network) and runs curl_global_init() as the
//   program does: the price of loading and initialising them.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

#ifdef ORVANTA_BENCH_WITH_LIBRARIES
#include <curl/curl.h>
#endif

namespace {

constexpr int WINDOW_WIDTH = 440;
constexpr int WINDOW_HEIGHT = 520;

}  // namespace

int main(int argc, char** argv) {
#ifdef ORVANTA_BENCH_WITH_LIBRARIES
    curl_global_init(CURL_GLOBAL_DEFAULT);
#endif
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        auto* label = new QLabel(QStringLiteral("Sincronizando en segundo plano"), &window);
        label->move(28, 28);
    }
    window.show();
    return QApplication::exec();
}
