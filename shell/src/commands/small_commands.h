#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace cartola {

struct State;

// The page's own log line: "page: " and the first 2000 characters (code points) of `message`.
void page_log(std::string_view message);

// Sets one of the switches "watch", "mediaKeys", "updateCheck" and saves the settings; the
// refusal is "no option " and the key, or the failed save's text. After a save of "watch"
// the watch over the ROM folders is restarted.
[[nodiscard]] Result<> set_option(State& state, std::string_view key, bool value);

// Removes every ROM folder whose text equals `path` byte for byte, then saves the settings
// and, once saved, restarts the watch over the ROM folders.
[[nodiscard]] Result<> remove_folder(State& state, std::string_view path);

}  // namespace cartola
