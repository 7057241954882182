#include "base/path_text.h"

#include <simdjson.h>

#include <cstdint>

namespace cartola {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when it is not valid. Follows
// the table of well-formed byte sequences in the Unicode standard (chapter 3, table 3-7).
size_t valid_sequence_length(std::string_view bytes, size_t i, size_t* invalid_length) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        return 1;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        *invalid_length = 1;
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        const uint8_t limit_lo = k == 1 ? lo : 0x80;
        const uint8_t limit_hi = k == 1 ? hi : 0xBF;
        if (i + k >= bytes.size() || byte(i + k) < limit_lo || byte(i + k) > limit_hi) {
            // The maximal subpart so far is replaced by one U+FFFD.
            *invalid_length = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    // simdjson's check follows the same table of well-formed sequences, many bytes at a time;
    // every found file's path goes through here.
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) {
        size_t invalid = 0;
        const size_t n = valid_sequence_length(bytes, i, &invalid);
        if (n == 0) {
            out += kReplacement;
            i += invalid;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

std::string join_path_text(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (!folder.ends_with('/')) {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

}  // namespace cartola
