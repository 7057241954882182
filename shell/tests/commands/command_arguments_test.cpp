/*
 * Checks the refusal text that argument_refusal gives when a command's JSON arguments do not fit
 * its list of argument specs. One table pairs each JSON text with the expected answer, nullopt
 * meaning accepted, and a single loop runs the table against the same two-argument spec.
 */
#include "commands/command_arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cartola {
namespace {

// The order counts: when both arguments are wrong, the refusal names the earlier entry, so {"key":
// 1, "value": "x"} is refused for its key.
constexpr ArgumentSpec kSetOption[] = {{"key", ArgumentType::Text},
                                       {"value", ArgumentType::Boolean}};

TEST(ArgumentRefusal, NamesTheFirstArgumentThatIsMissingOrOfAnotherType) {
    struct Case {
        const char* args;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {R"({"key": "watch", "value": false})", std::nullopt},
        // Keys the command does not know play no part.
        {R"({"value": true, "key": "", "extra": [1]})", std::nullopt},
        {R"({})", "set_option needs the argument \"key\""},
        {R"({"value": true})", "set_option needs the argument \"key\""},
        {R"({"key": "watch"})", "set_option needs the argument \"value\""},
        {R"({"key": 1, "value": "x"})", "the argument \"key\" of set_option must be a text"},
        {R"({"key": null, "value": true})", "the argument \"key\" of set_option must be a text"},
        {R"({"key": "watch", "value": 1})",
         "the argument \"value\" of set_option must be true or false"},
        {R"({"key": "watch", "value": "true"})",
         "the argument \"value\" of set_option must be true or false"},
        // Keys are compared exactly.
        {R"({"Key": "watch", "value": true})", "set_option needs the argument \"key\""},
        {R"([])", "set_option needs the argument \"key\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(argument_refusal("set_option", kSetOption, nlohmann::json::parse(c.args)),
                  c.refusal)
            << c.args;
    }
    // Without specs nothing can be missing, so even an array in place of an object is accepted.
    EXPECT_EQ(argument_refusal("desktop_info", {}, nlohmann::json::parse("[]")), std::nullopt);
}

}  // namespace
}  // namespace cartola
