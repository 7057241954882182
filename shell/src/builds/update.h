#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "builds/build_list.h"
#include "builds/update_site.h"

namespace cartola {

struct State;

// The answer of check_update.
struct UpdateCheck {
    bool available = false;  // the site's build is newer than the build in force
    std::string built;
    uint64_t recipes = 0;
};

// The site's "/version.json", when it is a usable published list: it parses, and its "built",
// its "files" and the entry "index.html" are there. Otherwise "HOST sent no build list".
[[nodiscard]] Result<BuildList> fetch_remote_build_list(const UpdateSite& site);

// Compares the site's build with the build in force. Writes nothing, logs nothing and takes no
// lock but the short read lock of current_build.
[[nodiscard]] Result<UpdateCheck> check_update(State& state, const UpdateSite& site);

// Downloads the site's build into "web-next" when it is newer than the build in force: only the
// files whose path and SHA-1 differ from that build, one after another, each proven by its
// SHA-1, then the build list last. True when the build is staged (now or by an earlier run),
// false when the site's build is not newer. Holds update_lock throughout and fails at once with
// "an update is already running" when it is held. Every failure is logged before it is given.
[[nodiscard]] Result<bool> apply_update(State& state, const UpdateSite& site);

}  // namespace cartola
