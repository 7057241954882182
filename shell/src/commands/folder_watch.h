#pragma once

#include "base/result.h"
#include "platform/file_watcher.h"
#include "startup/state.h"

namespace cartola {

// Stops the running watch over the ROM folders, then starts a new one over every folder of
// the settings when "watch" is on. A folder that cannot be covered is logged as
// "can't watch {}: {}" and the others are still watched; a watch that cannot start leaves
// none, silently.
void restart_watcher(State& state);

// The watch's report handler: the paths of created or modified ROM files go into the new-file
// queue. Failures and the other kinds are ignored.
void on_watch_event(const NewFileChannel::Sender& sender,
                    const Result<platform::WatchReport>& report);

}  // namespace cartola
