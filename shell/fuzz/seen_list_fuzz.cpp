// "seen.json": whatever the reader accepts is written back as a text that reads back to the
// same entries, and that text is the one written for them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "startup/seen_list.h"

namespace {

std::map<std::string, cartola::SeenEntry> entries_of(const cartola::SeenList& seen) {
    std::map<std::string, cartola::SeenEntry> out;
    seen.for_each(
        [&](std::string_view path, cartola::SeenEntry entry) { out[std::string(path)] = entry; });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto seen = cartola::parse_seen_list(text);
    if (!seen) {
        return 0;
    }
    const std::string written = cartola::serialise_seen_list(*seen);
    const auto again = cartola::parse_seen_list(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->size() == seen->size());
    FUZZ_CHECK(entries_of(*again) == entries_of(*seen));
    FUZZ_CHECK(cartola::serialise_seen_list(*again) == written);
    return 0;
}
