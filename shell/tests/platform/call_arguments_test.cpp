/*
 * Checks how the JSON text of a call's arguments is parsed: half a surrogate pair is replaced and
 * the rest of the text kept, while text malformed in other ways gives a discarded value.
 */
#include "platform/call_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace cartola::platform {
namespace {

TEST(CallArguments, LoneSurrogatesBecomeTheReplacementCharacter) {
    struct Case {
        const char* what;
        std::string json_text;
        std::string msg;  // the "msg" text as parsed
    };
    const std::string replacement = "\xEF\xBF\xBD";
    // With two high halves, the first is replaced and the second still pairs with the low half
    // after it. The NUL case passes its length, as the string would otherwise end at "a".
    const Case cases[] = {
        {"a lone high half", R"({"msg":"a\ud800b"})", "a" + replacement + "b"},
        {"a lone low half", R"({"msg":"\uDC00"})", replacement},
        {"a high half at the end", R"({"msg":"x\ud83d"})", "x" + replacement},
        {"two high halves", R"({"msg":"\ud800\ud83d\ude00"})", replacement + "\xF0\x9F\x98\x80"},
        {"a high half before another escape", R"({"msg":"\ud800\n"})", replacement + "\n"},
        {"a whole pair", R"({"msg":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        // An escaped backslash followed by "ud800" is text, not an escape.
        {"an escaped backslash", R"({"msg":"\\ud800"})", "\\ud800"},
        {"an escaped quote first", R"({"msg":"\"\ud800"})", "\"" + replacement},
        {"a NUL", R"({"msg":"a\u0000b"})", std::string("a\0b", 3)},
        {"a key holding half a pair", R"({"\ud800":1,"msg":""})", ""},
    };
    for (const Case& c : cases) {
        const nlohmann::json args = parse_call_arguments(c.json_text);
        // Stops the test here, because value() throws on anything but an object.
        ASSERT_TRUE(args.is_object()) << c.what;
        EXPECT_EQ(args.value("msg", std::string("missing")), c.msg) << c.what;
    }
    // The table looks only at "msg", so the repaired key is checked here.
    EXPECT_TRUE(parse_call_arguments(R"({"\ud800":1})").contains(replacement));
}

TEST(CallArguments, TextThatIsNotJsonStaysRefused) {
    for (const char* text :
         {"", "{", R"({"msg":"\ud80"})", R"({"msg":"\u"})", "{\"a\":1}x", R"({"msg":"\x"})"}) {
        EXPECT_TRUE(parse_call_arguments(text).is_discarded()) << text;
    }
}

}  // namespace
}  // namespace cartola::platform
