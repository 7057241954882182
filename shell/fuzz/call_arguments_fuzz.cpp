// The page calls' framing: the argument text of a call. A text the JSON reader takes as it is
// reads the same through the framing; a lone surrogate never makes the framing refuse what is
// otherwise valid; and whatever it reads is written back as text that reads back equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "platform/call_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json framed = cartola::platform::parse_call_arguments(text);
    const nlohmann::json plain = nlohmann::json::parse(text, nullptr, false);
    if (!plain.is_discarded()) {
        FUZZ_CHECK(framed == plain);
    }
    if (!framed.is_discarded()) {
        // Written back (invalid UTF-8 in a text becomes U+FFFD), it reads back to a value
        // that is written the same way again.
        const auto dump = [](const nlohmann::json& value) {
            return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        };
        const std::string written = dump(framed);
        const nlohmann::json again = nlohmann::json::parse(written, nullptr, false);
        FUZZ_CHECK(!again.is_discarded());
        FUZZ_CHECK(dump(again) == written);
    }
    return 0;
}
