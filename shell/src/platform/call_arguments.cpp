/*
 * Walks the JSON text once, noting whether it is inside a string literal, and swaps each unpaired
 * surrogate escape for an escape the parser accepts; the result then goes to nlohmann's parser.
 * Without that pass one lone surrogate would make the parser reject the whole text.
 */
#include "platform/call_arguments.h"

#include <optional>

namespace cartola::platform {
namespace {

// The code unit of a "\uXXXX" escape at `at` (which points at the backslash), if there is one.
std::optional<unsigned> escape_at(std::string_view text, size_t at) {
    // The length check comes first, so `at` may be the end of the text, as when the caller looks
    // for a partner after a final escape.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned value = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            out.push_back(c);
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::optional<unsigned> unit = escape_at(text, i);
        if (!unit) {
            // Any other escape, a backslash escaped included, goes as it is.
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (is_high_surrogate(*unit)) {
            const std::optional<unsigned> next = escape_at(text, i + 6);
            if (next && is_low_surrogate(*next)) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
        }
        if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
            out.append("\\ufffd");
        } else {
            out.append(text.substr(i, 6));
        }
        i += 6;
    }
    return out;
}

nlohmann::json parse_call_arguments(std::string_view json_text) {
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    return nlohmann::json::parse(replace_lone_surrogates(json_text), nullptr,
                                 /*allow_exceptions=*/false);
}

}  // namespace cartola::platform
