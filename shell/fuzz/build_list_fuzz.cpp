// "version.json": whatever the reader accepts is written back as a text that reads back to
// the same build list.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builds/build_list.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto list = cartola::parse_build_list(text);
    if (!list) {
        return 0;
    }
    const std::string written = cartola::serialise_build_list(*list);
    const auto again = cartola::parse_build_list(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *list);
    FUZZ_CHECK(cartola::serialise_build_list(*again) == written);
    return 0;
}
