#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "commands/rom_files.h"
#include "platform/app.h"
#include "startup/state.h"

namespace cartola {

// How long the new-file thread waits for a path before it looks at the pending files again,
// and how long a file's length must stay the same before the file is offered.
inline constexpr std::chrono::milliseconds kNewFileWait{700};
inline constexpr std::chrono::seconds kNewFileSettle{2};

// Where the files of one sweep go: the JSON text of the "rt-files" payload.
using NewFilesSink = std::function<void(std::string payload_json)>;

// Body of the new-file thread: takes paths from the queue, waits until each file has kept its
// length for kNewFileSettle, drops what is not a regular ROM file within the size limit or what
// the seen list knows with the same size and modification second, and hands each sweep's files
// to `sink` with the log line "{} new ROM file(s) copied into a watched folder". Runs until the
// queue closes or `stop` is requested.
void run_new_file_thread(State& state, NewFileChannel::Receiver receiver, const NewFilesSink& sink,
                         std::stop_token stop = {});

// Takes the receiving end of the new-file queue out of its holder and starts the new-file
// thread with it, sending each sweep's files to the page as "rt-files". Throws
// std::system_error when no thread can be started.
void start_new_file_thread(platform::App app, NewFileReceiverHolder& holder);

}  // namespace cartola
