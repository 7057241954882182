// The command table's argument checks: a call gets past them exactly when every argument its
// command needs is there with its type, and then each of them can be read as that type.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/command_arguments.h"
#include "fuzz_check.h"
#include "platform/call_arguments.h"

namespace {

using cartola::ArgumentSpec;
using cartola::ArgumentType;

constexpr ArgumentSpec kNeeded[] = {{"path", ArgumentType::Text},
                                    {"all", ArgumentType::Boolean},
                                    {"key", ArgumentType::Text},
                                    {"value", ArgumentType::Boolean}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks how many of the arguments the command needs; the rest is the call's
    // argument text, read as the page calls' framing reads it.
    const size_t count = data[0] % (std::size(kNeeded) + 1);
    const std::span<const ArgumentSpec> needed(kNeeded, count);
    const auto args = cartola::platform::parse_call_arguments(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (args.is_discarded()) {
        return 0;
    }
    const auto refusal = cartola::argument_refusal("command", needed, args);
    bool all_there = true;
    for (const ArgumentSpec& argument : needed) {
        if (!args.is_object()) {
            all_there = false;
            break;
        }
        const auto found = args.find(argument.key);
        all_there =
            found != args.end() &&
            (argument.type == ArgumentType::Text ? found->is_string() : found->is_boolean());
        if (!all_there) {
            break;
        }
    }
    FUZZ_CHECK(refusal.has_value() != all_there);
    if (refusal) {
        FUZZ_CHECK(!refusal->empty());
    }
    return 0;
}
