#include "base/strict_json.h"

#include <charconv>
#include <exception>
#include <string>
#include <system_error>

namespace cartola {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The JSON grammar of a number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool is_json_number(std::string_view token) {
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < token.size() && is_digit(token[i])) {
            ++i;
        }
        return i > start;
    };
    if (i < token.size() && token[i] == '-') {
        ++i;
    }
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == token.size();
}

bool is_number_char(char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True for a number too large (or too small) for a double. from_chars, unlike strtod, reads the
// same way whatever the locale of the process.
bool is_out_of_range(std::string_view token) {
    double value = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc::result_out_of_range;
}

// The JSON reader refuses a number that overflows a double wherever it stands. Each number
// beyond a double's range outside the texts is written as 0.0 (one too small for a double
// would be read as 0 anyway); everything else is copied as it is, so a text that is not JSON
// stays not JSON.
std::string without_overflowing_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            out.push_back(c);
            if (c == '\\' && i + 1 < text.size()) {
                out.push_back(text[i + 1]);
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
        }
        if (c != '-' && !is_digit(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && is_number_char(text[end])) {
            ++end;
        }
        const std::string_view token = text.substr(i, end - i);
        if (is_json_number(token) && is_out_of_range(token)) {
            out.append("0.0");
        } else {
            out.append(token);
        }
        i = end;
    }
    return out;
}

}  // namespace

bool read_strict_json(std::string_view text, nlohmann::json_sax<nlohmann::json>& events) {
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
        return false;
    }
    try {
        const std::string tamed = without_overflowing_numbers(text);
        return nlohmann::json::sax_parse(tamed, &events);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace cartola
