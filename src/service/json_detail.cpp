#include "service/json_detail.h"

#include "base/json_limits.h"

namespace orvanta {
namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text from its first character that is not white space, past a byte-order mark (which the
// reader skips too).
std::string_view meaningful_start(std::string_view text) {
    if (text.substr(0, UTF8_BOM.size()) == UTF8_BOM) text.remove_prefix(UTF8_BOM.size());
    while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
    return text;
}

// Whether the text begins as some JSON value does. A word is JSON only as one of its three
// literals: "not found" or "nginx" start with an 'n' too.
bool starts_like_json(std::string_view text) {
    const char first = text.front();
    if (first == '{' || first == '[' || first == '"' || first == '-') return true;
    if (first >= '0' && first <= '9') return true;
    for (std::string_view literal : {"true", "false", "null"}) {
        if (text.substr(0, literal.size()) == literal.substr(0, text.size())) return true;
    }
    return false;
}

struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;  // in characters, not bytes
};

// Where the byte at `offset` lies; an offset at the end names the place just after the last
// character.
TextPosition position_of(std::string_view text, std::size_t offset) {
    TextPosition position;
    for (std::size_t at = 0; at < offset && at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((byte & 0xC0) != 0x80) {  // a UTF-8 continuation byte is no new character
            ++position.column;
        }
    }
    return position;
}

std::string place_text(const TextPosition& position) {
    return "en la línea " + std::to_string(position.line) + ", columna " +
           std::to_string(position.column);
}

std::string syntax_error_text(std::string_view text, const nlohmann::json::parse_error& error) {
    // The reader counts the bytes it has read, the offending one included; past the last byte
    // it has run out of text.
    const std::size_t offset = error.byte == 0 ? 0 : error.byte - 1;
    if (offset >= text.size()) {
        return "el JSON está incompleto: se corta " + place_text(position_of(text, text.size()));
    }
    return "JSON no válido " + place_text(position_of(text, offset));
}

}  // namespace

std::string json_reader_detail(std::string_view text, const nlohmann::json::exception& error,
                               std::size_t max_nesting) {
    const std::string_view start = meaningful_start(text);
    if (start.empty()) return "la respuesta está vacía";
    if (!starts_like_json(start))
        return "la respuesta no es JSON (¿una página de acceso a la red?)";
    if (is_nesting_error(error)) {
        return "el JSON anida listas y objetos a más de " + std::to_string(max_nesting) +
               " niveles";
    }
    if (const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
        return syntax_error_text(text, *syntax);
    }
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&error) != nullptr) {
        return "el JSON tiene un número demasiado grande";
    }
    return "JSON no válido";
}

}  // namespace orvanta
