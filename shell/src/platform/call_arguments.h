#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cartola::platform {

// The JSON text of a page call's arguments with every lone surrogate escape ("\ud800" without
// its partner, as JSON.stringify writes a JavaScript string that holds half a pair) replaced
// by "\ufffd". Everything else is left as it is, for the parser to judge.
std::string replace_lone_surrogates(std::string_view json_text);

// A page call's arguments parsed from their JSON text, a lone surrogate taken as U+FFFD; a
// discarded value when the text is not valid JSON.
nlohmann::json parse_call_arguments(std::string_view json_text);

}  // namespace cartola::platform
