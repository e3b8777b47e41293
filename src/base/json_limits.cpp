#include "base/json_limits.h"

#include <exception>
#include <string>
#include <string_view>

namespace orvanta {
namespace {

using nlohmann::json;

constexpr std::string_view NESTING_ERROR = "JSON text nested deeper than ";

// Follows the nesting while the library's own parser reads the text, and stops it at the first
// level too many. Values are looked at by no one.
class DepthCheck : public nlohmann::json_sax<json> {
  public:
    explicit DepthCheck(std::size_t max_depth) : _max_depth(max_depth) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return _open(); }
    bool end_object() override { return _close(); }
    bool start_array(std::size_t) override { return _open(); }
    bool end_array() override { return _close(); }

    // The parser reports a syntax error as parse_error and a number out of range as
    // out_of_range; each is thrown again as json::parse would throw it.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        if (const auto* syntax = dynamic_cast<const json::parse_error*>(&error)) {
            _error = std::make_exception_ptr(*syntax);
        } else if (const auto* range = dynamic_cast<const json::out_of_range*>(&error)) {
            _error = std::make_exception_ptr(*range);
        } else {
            _error =
                std::make_exception_ptr(json::parse_error::create(101, 0, error.what(), nullptr));
        }
        return false;
    }

    std::exception_ptr error() const { return _error; }

  private:
    bool _open() {
        if (_depth == _max_depth) {
            return false;
        }
        ++_depth;
        return true;
    }
    bool _close() {
        --_depth;
        return true;
    }

    std::size_t _max_depth;
    std::size_t _depth = 0;
    std::exception_ptr _error;
};

}  // namespace

void check_json_text(std::string_view text, std::size_t max_depth) {
    DepthCheck check(max_depth);
    if (json::sax_parse(text, &check)) {
        return;
    }
    if (check.error()) {
        std::rethrow_exception(check.error());
    }
    const std::string limit = std::to_string(max_depth);
    throw json::parse_error::create(101, 0, std::string(NESTING_ERROR) + limit + " levels",
                                    nullptr);
}

bool is_nesting_error(const json::exception& error) {
    // Every error of the reader itself names a byte it has read; only the nesting check names none.
    const auto* syntax = dynamic_cast<const json::parse_error*>(&error);
    return syntax != nullptr && syntax->byte == 0 &&
           std::string_view(error.what()).find(NESTING_ERROR) != std::string_view::npos;
}

}  // namespace orvanta
