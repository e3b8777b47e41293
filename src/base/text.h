// Byte-wise text helpers for protocol and file text (header names, charsets, version numbers).
// ASCII only, whatever the process locale: the <cctype> functions follow setlocale(), which Qt
// applications call, and in a Latin-1 locale they would count bytes like 0xE9 as letters or
// fold them to other bytes.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z turned to a-z; every other byte as it is.
std::string ascii_lower(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// `text` without the ASCII white space at either end.
std::string_view trimmed(std::string_view text);

}  // namespace orvanta
