#include <cstdio>

#include "daemon/console.h"
#include "daemon/service_host.h"

namespace orvanta {

int host_service(const ServiceBody& body) {
    // One line at a time, at once: journald stamps each line when it reads it.
    const LogLine log = [](const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    };
    return body(log, [](QObject*) {});
}

int install_service() {
    complain(
        "install solo existe en Windows. En Linux el paquete instala la unidad de systemd: "
        "sudo systemctl enable --now orvanta-syncd");
    return EXIT_USAGE;
}

int uninstall_service() {
    complain(
        "uninstall solo existe en Windows. En Linux: sudo systemctl disable --now "
        "orvanta-syncd");
    return EXIT_USAGE;
}

}  // namespace orvanta

namespace orvanta {

bool has_service_manager_commands() {
    return false;
}

}  // namespace orvanta
