#include "base/json_text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace cartola {
namespace {

// For each byte: 0 when it stands for itself, else the letter of its short escape, or 'u'.
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[c] = 'u';
    }
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr auto kEscape = make_escape_table();

// True when one of the eight bytes of `word` is below 0x20, a quotation mark or a backslash:
// the bytes kEscape escapes. Each test sets the high bit of a byte's lane only where a byte
// matches (a borrow can mark more lanes, but only above one that matched).
constexpr bool any_byte_to_escape(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHigh = 0x8080808080808080;
    const auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
    return (control | zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'))) != 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Eight bytes at a time while none of them needs an escape: the paths of a whole ROM
        // collection go through here for one scan answer.
        uint64_t word;
        if (i + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if (!any_byte_to_escape(word)) {
                i += sizeof word;
                continue;
            }
        }
        const char kind = kEscape[static_cast<uint8_t>(text[i])];
        if (kind == 0) {
            ++i;
            continue;
        }
        out.append(text.substr(start, i - start));
        out.push_back('\\');
        out.push_back(kind);
        if (kind == 'u') {
            static constexpr char kHex[] = "0123456789abcdef";
            const auto c = static_cast<uint8_t>(text[i]);
            out.append("00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
        start = ++i;
    }
    out.append(text.substr(start));
    out.push_back('"');
}

}  // namespace cartola
