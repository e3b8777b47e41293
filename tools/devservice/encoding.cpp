/*
 * Converts text between its plain form and the encodings used in form bodies, URLs and HTML. Form
 * parsing splits the raw body first and decodes each piece afterwards, so an escaped separator
 * stays part of its value. The encoders work byte by byte in one pass and keep no state.
 */
#include "encoding.h"

namespace devservice {
namespace {

// Returns -1 for anything that is not a hex digit, which form_decode uses to recognise a malformed
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            // Both characters after '%' must exist and be hex digits. "%41" becomes "A", while
            // "%4" at the end of the text and "%zz" are copied through unchanged.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skips the two digits; the loop's own step moves past the '%'.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::map<std::string, std::string> parse_form(std::string_view body) {
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        std::size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        // Without another '&' the rest becomes empty, which ends the loop after this pair.
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        // Doubled or trailing separators, as in "a=1&&b=2&", add no field.
        if (pair.empty()) continue;
        // Only the first '=' separates, so "a=b=c" gives the value "b=c". A name without '=' gets
        // an empty value.
        std::size_t eq = pair.find('=');
        std::string name = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
        fields.emplace(std::move(name), std::move(value));  // keeps the first value
    }
    return fields;
}

std::string url_encode(std::string_view value) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned so the shift below yields an index from 0 to 15 even for bytes above 127.
    // The two UTF-8 bytes of "ó" become "%C3%B3", and a space becomes "%20", not '+'.
    for (unsigned char c : value) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is replaced once, so the '&' of an entity just written is not escaped
    // again.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace devservice
