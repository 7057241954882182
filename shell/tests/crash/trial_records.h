#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "builds/build_list.h"
#include "platform/asset_provider.h"
#include "startup/seen_list.h"
#include "startup/settings.h"

// What the crash trials' driver writes and what the harness expects to find after a kill. Every
// change of a trial is numbered, and each record names its number, so that the harness can tell
// from the files alone which change a fresh start finds.
namespace cartola::crash_trials {

// Change n of the settings: a record unlike every other change and unlike the default, with
// enough folders that its write takes a while.
Settings settings_for(int64_t n);
// The change a record is; nothing when it is none of them (the default record included).
std::optional<int64_t> settings_change(const Settings& settings);

// The seen list after change n holds the entries 0 to kSeenBase + n: the first change records a
// whole collection, each later one a single new read.
inline constexpr int64_t kSeenBase = 20000;
std::string seen_path(int64_t index);
SeenEntry seen_entry(int64_t index);
// Adds what change n adds to `seen`.
void apply_seen_change(SeenList& seen, int64_t n);
// The change a list is: -1 for the empty list, nothing when its entries are not exactly those
// of one change.
std::optional<int64_t> seen_change(const SeenList& seen);

// Page builds by number: build 0 is the embedded build, the trials stage 1, 2 and so on. Every
// page file but "favicon.ico" changes from one build to the next.
using PageFiles = std::map<std::string, std::string>;
PageFiles build_files(int64_t n);
BuildList build_list(int64_t n);
// The build a "built" text names, or nothing.
std::optional<int64_t> build_number(std::string_view built);

// The embedded asset table of the trials: build 0 with its "version.json".
class EmbeddedBuild final : public platform::AssetProvider {
  public:
    EmbeddedBuild();
    std::optional<std::string> get(std::string_view key) const override;

  private:
    PageFiles m_files;
};

}  // namespace cartola::crash_trials
