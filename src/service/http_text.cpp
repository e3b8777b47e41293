// The text side of the HTTP client (service/http_client.h): form encoding, keeping queries out
// of what the user reads, and decoding a reply from its declared charset. No curl here.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <optional>

#include "base/text.h"
#include "service/http_client.h"

namespace orvanta {
namespace {

// The caller adds the '=' and '&' between components, so those two characters inside a name or
// value must leave here escaped.
void append_form_component(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char c : text) {
        // Without the unsigned type a byte from 0x80 up could be negative, and the shift below
        // would index before HEX.
        const auto byte = static_cast<unsigned char>(c);
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else if (c == ' ') {
            // A real plus sign takes the last branch and becomes "%2B", so the two stay distinct.
            out += '+';
        } else {
            // The high four bits come first: the UTF-8 bytes 0xC3 0xB1 of "ñ" give "%C3%B1".
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
}

// --- Text decoding --------------------------------------------------------------------------

void append_utf8(std::string& out, char32_t code_point) {
    // Three lengths are enough here: the caller passes a byte or a table entry, and the largest
    // entry is 0x2122.
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Like browsers, every Latin-1 label decodes as windows-1252, whose 0x80–0x9F are printable;
// the five bytes windows-1252 leaves undefined keep their Latin-1 meaning.
std::string decode_windows_1252(std::string_view bytes) {
    // Indexed by byte minus 0x80. Byte 0x80 finds 0x20AC, the euro sign, which append_utf8 writes
    // as E2 82 AC.
    static constexpr std::array<char16_t, 32> HIGH_CONTROLS = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xA0) {
            append_utf8(out, HIGH_CONTROLS[byte - 0x80]);
        } else {
            // Outside the table a byte equals its code point: 0xE9 becomes C3 A9.
            append_utf8(out, byte);
        }
    }
    return out;
}

// The match is exact, so the name must already be trimmed and in lower case, as text() makes it.
bool is_latin1_label(const std::string& name) {
    static const std::array<std::string_view, 16> LABELS = {
        "iso-8859-1", "iso8859-1", "iso_8859-1",   "iso_8859-1:1987", "iso88591",   "latin1",
        "latin-1",    "l1",        "cp819",        "ibm819",          "iso-ir-100", "csisolatin1",
        "us-ascii",   "ascii",     "windows-1252", "cp1252"};
    return std::find(LABELS.begin(), LABELS.end(), name) != LABELS.end() || name == "x-cp1252";
}

// The other charsets Qt knows (the UTF-16 and UTF-32 forms); nullopt for one it does not know.
std::optional<std::string> decode_with_qt(const std::string& charset, const std::string& bytes) {
    QStringDecoder decoder(charset.c_str());
    // An invalid decoder means Qt has no such charset; text() then falls back to the raw body.
    if (!decoder.isValid()) return std::nullopt;
    const QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return text.toStdString();
}

}  // namespace

std::string form_encode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Even a pair with an empty name and value leaves "=" in the output, so empty output means
        // the first pair.
        if (!out.empty()) out += '&';
        append_form_component(out, name);
        out += '=';
        append_form_component(out, value);
    }
    return out;
}

std::string without_url_queries(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_query = false;
    for (char c : text) {
        if (c == '?') in_query = true;
        // This test comes before the append, so the white space that ends a query is kept: "/p?t=1
        // failed" becomes "/p failed".
        if (in_query && is_ascii_space(c)) in_query = false;
        if (!in_query) out += c;
    }
    return out;
}

std::string charset_of(std::string_view content_type) {
    std::size_t start = content_type.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = content_type.find(';', start + 1);
        // For the last parameter `end` is npos and the count is huge, which substr cuts to the end
        // of the text. In "text/plain; charset=utf-8", `start` is 10 and the trimmed parameter is
        // "charset=utf-8".
        std::string_view parameter = trimmed(content_type.substr(start + 1, end - start - 1));
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            ascii_lower(trimmed(parameter.substr(0, equals))) == "charset") {
            std::string_view value = trimmed(parameter.substr(equals + 1));
            // The size test keeps a lone quote, which is both front and back, from being stripped
            // twice.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
        // The next parameter begins at this semicolon; npos ends the loop.
        start = end;
    }
    return {};
}

std::string HttpResult::text() const {
    const std::string name = ascii_lower(trimmed(charset));
    if (name.empty() || name == "utf-8" || name == "utf8") return body;
    // Asked before Qt, whose own Latin-1 decoder would turn 0x80–0x9F into control characters.
    if (is_latin1_label(name)) return decode_windows_1252(body);
    return decode_with_qt(name, body).value_or(body);
}

}  // namespace orvanta
