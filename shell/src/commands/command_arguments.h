#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cartola {

enum class ArgumentType { Text, Boolean };

// One argument a command needs: its key and the JSON type its value must have.
struct ArgumentSpec {
    const char* key;
    ArgumentType type;
};

// The refusal of a call whose arguments lack one that the command needs or give it a value
// of another type, naming the first such argument in the command's order; nothing when every
// needed argument is there with its type. Other keys play no part.
std::optional<std::string> argument_refusal(std::string_view command,
                                            std::span<const ArgumentSpec> needed,
                                            const nlohmann::json& args);

}  // namespace cartola
