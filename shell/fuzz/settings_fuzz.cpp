// "settings.json": whatever the reader accepts is written back by the saver as a text that
// reads back to the same record, and that text is the one the saver writes for it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "startup/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto settings = cartola::parse_settings(text);
    if (!settings) {
        return 0;
    }
    const std::string written = cartola::serialise_settings(*settings);
    const auto again = cartola::parse_settings(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *settings);
    FUZZ_CHECK(cartola::serialise_settings(*again) == written);
    return 0;
}
