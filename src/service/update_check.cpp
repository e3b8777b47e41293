/*
 * Asks the service for the published version and reports it when it is newer than the running one.
 * check_for_update sends the request and hands the reply to _update_from_reply, which reads the
 * JSON body and compares versions through is_newer. Versions become sequences of numbers kept as
 * digit strings, so their size has no limit. A failure at any step ends as an empty result.
 */
#include "service/update_check.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "base/text.h"
#include "service/reply_json.h"
#include "service/update_check_parts.h"

namespace orvanta {
namespace {

bool all_digits(std::string_view text) {
    // std::all_of is true for an empty range, so empty text has to be refused separately.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Both without leading zeros: the longer is larger, equal lengths compare as text.
std::strong_ordering compare_magnitudes(const std::string& a, const std::string& b) {
    // "10" is larger than "9" by length alone, where a text comparison would put it first.
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    const int order = a.compare(b);
    return order <=> 0;
}

}  // namespace

// --- VersionNumber ---

std::optional<VersionNumber> VersionNumber::parse(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text)) {
        return std::nullopt;
    }
    VersionNumber number;
    // "007" is stored as "7". "000" has no other digit, so the number keeps its default "0" and no
    // sign; each value thus has one form, and the defaulted operator== agrees with the ordering.
    const std::size_t first = text.find_first_not_of('0');
    if (first != std::string_view::npos) {
        number._digits = std::string(text.substr(first));
        number._negative = negative;  // -0 is 0
    }
    return number;
}

std::strong_ordering VersionNumber::operator<=>(const VersionNumber& other) const {
    if (_negative != other._negative) {
        return _negative ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Among negatives the larger magnitude is the smaller number, hence the swapped arguments: -10
    // against -9 compares "9" with "10" and gives less.
    return _negative ? compare_magnitudes(other._digits, _digits)
                     : compare_magnitudes(_digits, other._digits);
}

std::string VersionNumber::to_string() const {
    return (_negative ? "-" : "") + _digits;
}

// --- UpdateCheckParts ---

VersionSequence UpdateCheckParts::_parse_version(std::string_view text) {
    text = trimmed(text);
    VersionSequence sequence;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = text.find('.', at);
        const std::optional<VersionNumber> number =
            VersionNumber::parse(text.substr(at, dot == std::string_view::npos ? dot : dot - at));
        if (!number) {
            // One bad part discards the numbers already read: "1.x" and "1." (whose last part is
            // empty) both become the single number 0.
            return VersionSequence{VersionNumber()};
        }
        sequence.push_back(*number);
        if (dot == std::string_view::npos) {
            return sequence;
        }
        at = dot + 1;
    }
}

bool UpdateCheckParts::is_newer(std::string_view published, std::string_view current) {
    // The vectors compare lexicographically: 1.10 is newer than 1.9, and 1.2.0 is newer than 1.2.
    return _parse_version(published) > _parse_version(current);
}

HttpRequest UpdateCheckParts::_version_request(const std::string& base_url) {
    HttpRequest request = get_request(base_url + "/api/desktop-app/version");
    request.connect_timeout = std::chrono::seconds(VERSION_CHECK_TIMEOUT_SECONDS);
    request.idle_timeout = std::chrono::seconds(VERSION_CHECK_TIMEOUT_SECONDS);
    request.call_limit = std::chrono::seconds(VERSION_CHECK_CALL_LIMIT_SECONDS);
    return request;
}

std::optional<UpdateInfo> UpdateCheckParts::_update_from_reply(const HttpResult& reply,
                                                               const std::string& base_url) {
    if (!reply.completed) {
        return std::nullopt;
    }
    const LimitedJson parsed = read_json_text(reply.text());
    if (!parsed.value || !parsed.value->is_object()) {
        return std::nullopt;
    }
    const nlohmann::json& body = *parsed.value;
    if (!says_ok(body)) {
        return std::nullopt;
    }
    // Stays empty when the reply has no "version", and is then compared as 0. A member that is
    // present but not a text, null included, ends the check instead.
    std::string version;
    if (const auto member = body.find("version"); member != body.end()) {
        if (!member->is_string()) {
            return std::nullopt;
        }
        version = member->get<std::string>();
    }
    if (!is_newer(version)) {
        return std::nullopt;
    }
    const auto url = body.find("download_url");
    // A missing or non-text "download_url" does not suppress the notice; its button then opens the
    // panel under base_url.
    return UpdateInfo{version, url != body.end() && url->is_string() ? url->get<std::string>()
                                                                     : base_url + "/panel"};
}

// --- UpdateCheck ---

std::optional<UpdateInfo> UpdateCheck::check_for_update() const {
    try {
        return UpdateCheckParts::_update_from_reply(
            http_perform(UpdateCheckParts::_version_request(base_url)), base_url);
    } catch (...) {
        return std::nullopt;  // the check never fails: at worst there is no notice
    }
}

}  // namespace orvanta
