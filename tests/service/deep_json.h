// JSON texts nested as deep as a hostile server or file may make them.
#pragma once

#include <QByteArray>
#include <cstddef>

namespace orvanta::testing {

inline constexpr std::size_t HOSTILE_NESTING = 100000;

// `levels` arrays, one inside the other, around nothing: "[[[…]]]".
inline QByteArray nested_arrays(std::size_t levels) {
    const auto count = static_cast<qsizetype>(levels);
    return QByteArray(count, '[') + QByteArray(count, ']');
}

// `levels` objects, one inside the other, around a number: {"a":{"a":…1…}}.
inline QByteArray nested_objects(std::size_t levels) {
    const auto count = static_cast<qsizetype>(levels);
    return QByteArray("{\"a\":").repeated(count) + "1" + QByteArray(count, '}');
}

}  // namespace orvanta::testing
