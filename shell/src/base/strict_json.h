#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace cartola {

// Runs the JSON reader's events over `text` with the strictness that the shell's stored
// records ("settings.json", "version.json") share: one JSON value with white space around it
// and nothing else. A NUL byte anywhere and a byte order mark before the value are failures
// (the JSON reader would take the first for the end of its input and pass over the second),
// and a number beyond the range of a double is an ordinary number, so that a reader can skip
// it as the value of a key it does not know. Such a number reaches the events as 0.0, a
// fraction, which no reader accepts where it wants an integer or a switch. False when the
// text is not valid JSON or an event refused it; never throws.
[[nodiscard]] bool read_strict_json(std::string_view text,
                                    nlohmann::json_sax<nlohmann::json>& events);

}  // namespace cartola
