#pragma once

#include <string>
#include <string_view>

namespace cartola {

// Appends `text` as a JSON string, quotes included: quotation mark, backslash and control
// characters escaped (\b \f \n \r \t, others as \u00xx), every other character as itself.
// The text must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

}  // namespace cartola
