// Overwrites text that may hold a token before its memory is given back.
#pragma once

#include <cstddef>
#include <string>

namespace orvanta {

inline void wipe(std::string& text) {
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = '\0';
    }
    text.clear();
}

}  // namespace orvanta
