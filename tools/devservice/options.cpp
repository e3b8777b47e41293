/*
 * Turns command-line arguments into a ParsedOptions, driven by two tables that map an option name
 * to the function that stores its value. parse_options walks the arguments once, left to right,
 * looks each name up among the flags and then among the options that take a value, and lets the
 * setter it finds write into the options. The walk stops at the first error or help request, and
 * whatever was stored before that stays in the result, so callers need to look at help and error
 * before using the options.
 */
#include "options.h"

#include <charconv>
#include <functional>
#include <map>

namespace devservice {
namespace {

// Accepts text only when the whole of it is a decimal number from low to high, both included, and
// otherwise leaves out untouched. from_chars skips no white space and takes no plus sign, so " 80"
// and "+80" fail, as does empty text.
template <typename Number>
bool parse_number(const std::string& text, Number low, Number high, Number& out) {
    Number value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The ptr test rejects trailing characters: "80x" parses as 80 but stops at the x. A number
    // too large for the type is reported through ec.
    if (ec != std::errc() || ptr != end || value < low || value > high) return false;
    out = value;
    return true;
}

using ValueSetter = std::function<bool(DevServiceOptions&, const std::string&)>;
using FlagSetter = std::function<void(DevServiceOptions&)>;

// The table is built on the first call and shared afterwards; returning a reference keeps find()
// and end() in parse_options on the same map. A setter returns false to reject its value.
const std::map<std::string, ValueSetter>& value_options() {
    static const std::map<std::string, ValueSetter> table = {
        {"--port", [](DevServiceOptions& o,
                      const std::string& v) { return parse_number(v, 0, 65535, o.port); }},
        {"--user",
         [](DevServiceOptions& o, const std::string& v) {
             o.user = v;
             return !v.empty();
         }},
        {"--password",
         [](DevServiceOptions& o, const std::string& v) {
             o.password = v;
             return !v.empty();
         }},
        {"--seed",
         [](DevServiceOptions& o, const std::string& v) {
             std::uint64_t seed = 0;
             // The type is spelled out because 0 and UINT64_MAX have different types, so it could
             // not be deduced. The local variable keeps o.seed unset when parsing fails.
             if (!parse_number<std::uint64_t>(v, 0, UINT64_MAX, seed)) return false;
             o.seed = seed;
             return true;
         }},
        {"--subdomains",
         [](DevServiceOptions& o, const std::string& v) {
             return parse_number(v, 0, 100000, o.subdomains);
         }},
        {"--tokens-file",
         [](DevServiceOptions& o, const std::string& v) {
             o.tokens_file = v;
             return !v.empty();
         }},
        {"--published-version",
         [](DevServiceOptions& o, const std::string& v) {
             // Unlike the other text options, this one takes an empty value, so
             // "--published-version=" is valid.
             o.published_version = v;
             return true;
         }},
        {"--google-client-id",
         [](DevServiceOptions& o, const std::string& v) {
             o.google_client_id = v;
             return !v.empty();
         }},
        {"--google-client-secret",
         [](DevServiceOptions& o, const std::string& v) {
             o.google_client_secret = v;
             return !v.empty();
         }},
        {"--delay-ms",
         [](DevServiceOptions& o, const std::string& v) {
             return parse_number(v, 0, 3600 * 1000, o.delay_ms);
         }},
    };
    return table;
}

const std::map<std::string, FlagSetter>& flag_options() {
    static const std::map<std::string, FlagSetter> table = {
        {"--accept-any-token", [](DevServiceOptions& o) { o.accept_any_token = true; }},
        {"--hang-update", [](DevServiceOptions& o) { o.hang_update = true; }},
        {"--quiet", [](DevServiceOptions& o) { o.quiet = true; }},
    };
    return table;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inline_value;
        // Only the first '=' splits, so "--user=a=b" gives the name "--user" and the value "a=b".
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "--help" || name == "-h") {
            parsed.help = true;
            return parsed;
        }
        if (auto flag = flag_options().find(name); flag != flag_options().end()) {
            // Even "--quiet=" is refused, since an empty inline value still counts as present.
            if (inline_value) {
                parsed.error = name + " no lleva valor";
                return parsed;
            }
            flag->second(parsed.options);
            continue;
        }
        auto option = value_options().find(name);
        if (option == value_options().end()) {
            parsed.error = "opción desconocida: " + name;
            return parsed;
        }
        if (!inline_value) {
            if (i + 1 >= args.size()) {
                parsed.error = name + " necesita un valor";
                return parsed;
            }
            // The next argument is taken whatever it looks like: "--user --quiet" sets the user to
            // "--quiet". Advancing i keeps the loop from reading it again as an option.
            inline_value = args[++i];
        }
        if (!option->second(parsed.options, *inline_value)) {
            parsed.error = "valor no válido para " + name;
            return parsed;
        }
    }
    return parsed;
}

std::string usage_text() {
    return "Uso: orvanta-devservice [opciones]\n"
           "Servicio Orvanta local para desarrollo, en 127.0.0.1. Al arrancar escribe una línea\n"
           "ORVANTA_BASE_URL=http://127.0.0.1:<puerto> y sirve hasta SIGTERM o SIGINT.\n"
           "\n"
           "  --port N                   puerto (0, por defecto: lo elige el sistema)\n"
           "  --user NOMBRE              usuario de la cuenta de demostración (demo)\n"
           "  --password CLAVE           contraseña de esa cuenta (demo1234)\n"
           "  --subdomains N             subdominios de la cuenta (3)\n"
           "  --seed N                   tokens fijos entre arranques en lugar de aleatorios\n"
           "  --tokens-file RUTA         acepta también los tokens de ese archivo, uno por línea\n"
           "  --accept-any-token         /api/update acepta cualquier token\n"
           "  --published-version V      versión publicada del programa (1.3.0)\n"
           "  --google-client-id ID      cliente OAuth del Google de pruebas\n"
           "  --google-client-secret S   secreto de ese cliente\n"
           "  --delay-ms N               retrasa N ms cada respuesta de /api/*\n"
           "  --hang-update              /api/update no responde hasta que el servicio termina\n"
           "  --quiet                    sin registro de peticiones en stderr\n";
}

}  // namespace devservice
