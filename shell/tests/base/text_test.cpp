#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json_text.h"
#include "base/path_text.h"

namespace cartola {
namespace {

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

TEST(AppendJsonString, EscapesEachByteWhereverItStands) {
    // Every ASCII byte at every place across two eight-byte words and a short tail, checked
    // against nlohmann's writer, which escapes the same bytes the same way.
    for (int byte = 0; byte < 0x80; ++byte) {
        for (size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = static_cast<char>(byte);
            EXPECT_EQ(json_string(text), nlohmann::json(text).dump())
                << "byte " << byte << " at " << at;
        }
    }
}

TEST(AppendJsonString, KeepsOtherTextAsItIs) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"/roms/Caf\xC3\xA9 \xE2\x82\xAC.nes", "\"/roms/Caf\xC3\xA9 \xE2\x82\xAC.nes\""},
        {"\"\"\"\"\"\"\"\"\\", R"("\"\"\"\"\"\"\"\"\\")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"0123456789abcdef\x7f\n", "\"0123456789abcdef\x7f\\n\""},
        {"\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE \x1f",
         "\"\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE \\u001f\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
    }
    std::string out = "[";
    append_json_string(out, "x");
    EXPECT_EQ(out, R"([")"
                   "x\"");
}

TEST(IsValidUtf8, TakesWellFormedSequencesOnly) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII, longer than one block of sixty-four bytes, to the end", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE\xF4\x8F\xBF\xBF", true},
        {"\xff", false},
        {"ok \xC3", false},           // cut short
        {"\xC3\x28", false},          // no continuation
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80 lone continuation", false},
        {std::string(100, 'a') + "\xfe", false},
        {std::string("nul \0 is ASCII", 14), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        // The lossy form is the bytes themselves exactly when they are valid.
        EXPECT_EQ(lossy_utf8(c.bytes) == c.bytes, c.valid) << c.bytes;
    }
}

}  // namespace
}  // namespace cartola
