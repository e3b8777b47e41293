#include "sync/update_call.h"

#include <array>
#include <string_view>

#include "service/http_client.h"

namespace orvanta {

const std::map<std::string, ResultLabel> RESULT_LABELS = {
    {"good", {"IP actualizada", true}},
    {"nochg", {"Sin cambios (la IP ya era esa)", true}},
    {"badagent", {"Esa IP no es válida", false}},
    {"dnserr", {"Error al hablar con Orvanta, se reintenta en la próxima sincronización", false}},
    {"abuse", {"Demasiadas sincronizaciones seguidas, se reintenta en la próxima", false}},
    {"nohost", {"El subdominio guardado ya no existe (¿se borró en el panel?)", false}},
    {"badauth", {"El token guardado ya no es válido", false}},
};

namespace {

// Unicode white space in UTF-8: ASCII tab to carriage return and space, NEL, no-break space,
// and the other separators a web server or a text editor may leave around a reply.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::size_t leading_space(std::string_view text) {
    for (std::string_view space : WHITE_SPACE) {
        if (text.substr(0, space.size()) == space) return space.size();
    }
    return 0;
}

std::size_t trailing_space(std::string_view text) {
    for (std::string_view space : WHITE_SPACE) {
        if (text.size() >= space.size() && text.substr(text.size() - space.size()) == space) {
            return space.size();
        }
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t length = leading_space(text)) text.remove_prefix(length);
    while (std::size_t length = trailing_space(text)) text.remove_suffix(length);
    return text;
}

HttpRequest update_request(const std::string& token, const UpdateCallOptions& options) {
    HttpRequest request = get_request(
        options.base_url + "/api/update",
        {{"token", token}, {"client_hostname", client_hostname()}, {"client_os", client_os()}});
    request.headers.push_back({"User-Agent", user_agent()});
    request.connect_timeout = options.connect_timeout;
    request.idle_timeout = options.idle_timeout;
    request.call_limit = options.call_limit;
    request.max_reply_bytes = MAX_UPDATE_REPLY_BYTES;
    // A reply of another kind (an error page, a proxy's page) is shown as its text, and no view
    // shows as much as this: the rest is not worth reading.
    request.cut_long_reply = true;
    return request;
}

// The text without the UTF-8 sequence that a cut may have left unfinished at its end.
std::string without_unfinished_character(std::string text) {
    std::size_t lead = text.size();
    while (lead > 0 && lead + 4 > text.size() &&
           (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    if (lead == 0) return text;
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (text.size() - (lead - 1) < length) text.resize(lead - 1);
    return text;
}

}  // namespace

SyncOutcome interpret_update_reply(const std::string& body_text) {
    const std::string_view reply = trim_white_space(body_text);
    // Only the plain space separates the code; a tab or a line break is part of the code.
    const std::size_t space = reply.find(' ');
    const std::string code(reply.substr(0, space));

    const auto label = RESULT_LABELS.find(code);
    if (label == RESULT_LABELS.end()) return {false, std::string(reply)};
    if (!label->second.ok || space == std::string_view::npos) {
        return {label->second.ok, label->second.text};
    }
    return {true, std::string(label->second.text) + " — " + std::string(reply.substr(space + 1))};
}

SyncOutcome sync_once(const std::string& token, const UpdateCallOptions& options) {
    const HttpResult result = http_perform(update_request(token, options));
    if (!result.completed) return {false, "Error de conexión: " + result.error};
    return interpret_update_reply(result.cut ? without_unfinished_character(result.text())
                                             : result.text());
}

}  // namespace orvanta
