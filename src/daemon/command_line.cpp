/*
 * Turns the argument list into a CommandLine without acting on it. Options before the command are
 * read first, then the command's name is looked up, and parse_rest checks what follows by the
 * rules of that command. Parsing stops at the first problem and leaves its text in `error`. Fields
 * read before that stay filled, the command included, so a caller has to look at `error` before
 * using the others.
 */
#include "daemon/command_line.h"

#include <map>

namespace orvanta {

namespace {

const std::map<std::string, Command>& command_names() {
    // Built on the first call and kept. Lookup is exact, so "Add" is not a command.
    static const std::map<std::string, Command> names = {
        {"add", Command::add},         {"list", Command::list},           {"pause", Command::pause},
        {"resume", Command::resume},   {"remove", Command::remove},       {"run", Command::run},
        {"install", Command::install}, {"uninstall", Command::uninstall}, {"help", Command::help},
    };
    return names;
}

bool is_option(const std::string& arg) {
    // A lone "-" and an empty string are not options; they go on as ordinary words.
    return arg.size() > 1 && arg[0] == '-';
}

void parse_add(const std::vector<std::string>& rest, CommandLine& line) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& arg = rest[i];
        if (arg == "--user") {
            // A value that looks like an option is refused, so "--user --google" reports a missing
            // name instead of signing in as "--google". A user name that starts with "-" can
            // therefore not be given.
            if (i + 1 >= rest.size() || rest[i + 1].empty() || is_option(rest[i + 1])) {
                line.error = "falta el nombre de usuario después de --user.";
                return;
            }
            // The increment steps over the name, which would otherwise be read again as an fqdn.
            // If --user is repeated, the last one holds.
            line.user = rest[++i];
        } else if (arg == "--google") {
            line.google = true;
        } else if (is_option(arg)) {
            line.error = "opción desconocida para add: " + arg;
            return;
        } else {
            line.fqdns.push_back(arg);
        }
    }
    // Equal means both or neither: no option gives false == false, the two together give true ==
    // true, and either is an error.
    if (line.google == line.user.has_value()) {
        line.error = "add necesita --user NOMBRE o --google (solo una de las dos).";
    }
}

void parse_rest(const std::vector<std::string>& rest, CommandLine& line) {
    switch (line.command) {
        case Command::add:
            parse_add(rest, line);
            return;
        case Command::pause:
        case Command::resume:
        case Command::remove:
            // The size is tested first, so rest[0] exists when it is read.
            if (rest.size() != 1 || is_option(rest[0]) || rest[0].empty()) {
                line.error = "este comando necesita exactamente un subdominio (FQDN).";
                return;
            }
            line.fqdns = rest;
            return;
        default:
            // The commands left take no arguments, so even an option such as --help after "list"
            // is refused here.
            if (!rest.empty()) line.error = "argumento de más: " + rest[0];
            return;
    }
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    std::size_t i = 0;
    // --state-dir counts only before the command; after it, the word belongs to the command's own
    // arguments.
    while (i < args.size() && is_option(args[i])) {
        // Returns at once with the default command, leaving later arguments unchecked.
        if (args[i] == "--help" || args[i] == "-h") return line;
        if (args[i] != "--state-dir") {
            line.error = "opción desconocida: " + args[i];
            return line;
        }
        // Only a missing or empty folder is refused; unlike a user name, it may start with "-".
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            line.error = "falta la carpeta después de --state-dir.";
            return line;
        }
        line.state_dir = args[i + 1];
        i += 2;
    }
    if (i >= args.size()) {
        line.error = "falta el comando.";
        return line;
    }
    const auto found = command_names().find(args[i]);
    if (found == command_names().end()) {
        line.error = "comando desconocido: " + args[i];
        return line;
    }
    line.command = found->second;
    // Everything after the command: for "--state-dir /x pause a.b", i is 2 and the rest is "a.b".
    // With the command last, the range is empty.
    parse_rest(std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()), line);
    return line;
}

std::string usage_text(bool windows) {
    std::string text =
        "Uso: orvanta-syncd [--state-dir CARPETA] COMANDO …\n"
        "\n"
        "Mantiene al día los subdominios de Orvanta de este equipo como servicio del sistema,\n"
        "sin escritorio ni sesión de usuario.\n"
        "\n"
        "Comandos:\n"
        "  add --user NOMBRE [FQDN…]  entra con usuario y contraseña y guarda esos subdominios\n"
        "                             (la contraseña se pide en el terminal, o es la primera\n"
        "                             línea de la entrada estándar)\n"
        "  add --google [FQDN…]       lo mismo, entrando con Google en el navegador\n"
        "  list                       muestra los subdominios guardados y su último resultado\n"
        "  pause FQDN                 deja de sincronizar ese subdominio sin quitarlo\n"
        "  resume FQDN                vuelve a sincronizarlo\n"
        "  remove FQDN                lo quita de la lista\n"
        "  run                        ejecuta el servicio en primer plano (systemd lo arranca "
        "así)\n";
    // Affects the help text alone; parse_command_line accepts install and uninstall on every
    // system.
    if (windows) {
        text +=
            "  install                    registra el servicio OrvantaSync (como administrador)\n"
            "  uninstall                  elimina el servicio OrvantaSync (como administrador)\n";
    }
    text +=
        "  help                       muestra esta ayuda\n"
        "\n"
        "Opciones:\n"
        "  --state-dir CARPETA        dónde guarda el servicio su lista y sus tokens; se crea\n"
        "                             con permisos 0700 si no existe\n";
    return text;
}

}  // namespace orvanta
