/*
 * Checks a call's arguments against a command's needs, one by one, and words the refusal for the
 * first that does not fit.
 */
#include "commands/command_arguments.h"

namespace cartola {
namespace {

bool has_type(const nlohmann::json& value, ArgumentType type) {
    return type == ArgumentType::Text ? value.is_string() : value.is_boolean();
}

const char* type_name(ArgumentType type) {
    return type == ArgumentType::Text ? "a text" : "true or false";
}

}  // namespace

std::optional<std::string> argument_refusal(std::string_view command,
                                            std::span<const ArgumentSpec> needed,
                                            const nlohmann::json& args) {
    for (const ArgumentSpec& argument : needed) {
        // Arguments that are no object count as lacking every key, so null for a command that
        // needs "path" is refused as missing it.
        const auto found = args.is_object() ? args.find(argument.key) : args.end();
        if (!args.is_object() || found == args.end()) {
            return std::string(command) + " needs the argument \"" + argument.key + "\"";
        }
        // A key present with the value null ends here: refused for its type, not as missing.
        if (!has_type(*found, argument.type)) {
            return "the argument \"" + std::string(argument.key) + "\" of " + std::string(command) +
                   " must be " + type_name(argument.type);
        }
    }
    return std::nullopt;
}

}  // namespace cartola
