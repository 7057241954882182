#include "base/json_text.h"

#include <array>
#include <cstdint>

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

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char kind = kEscape[static_cast<uint8_t>(text[i])];
        if (kind == 0) {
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
        start = i + 1;
    }
    out.append(text.substr(start));
    out.push_back('"');
}

}  // namespace cartola
