#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace cartola {

struct State;

// The user's settings, kept in "settings.json".
struct Settings {
    std::vector<std::string> folders;  // ROM folders, in the order added
    bool watch = true;
    bool media_keys = true;
    bool update_check = true;

    bool operator==(const Settings&) const = default;
};

// Reads "settings.json" from the data folder; missing, unreadable or not a valid record gives
// the default record. Never fails.
Settings load_settings(const std::filesystem::path& data_folder);

// The strict reader: an object of the four keys (unknown keys skipped with their values), or
// an array of up to the four values in field order. A known key given twice, a wrong type or
// anything but whitespace after the record is a failure.
std::optional<Settings> parse_settings(std::string_view text);

// The pretty-printed text of "settings.json", with no line break after the closing brace.
std::string serialise_settings(const Settings& settings);

// Writes the settings of `state` to "settings.json" through "settings.tmp" and a rename; the
// settings lock is held only to copy the record. Saves run one after another, so the file
// always ends with the record as the latest save found it. A failure gives the system's text.
[[nodiscard]] Result<> save_settings(State& state);

}  // namespace cartola
