#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/channel.h"
#include "base/loading_mutex.h"
#include "builds/build_list.h"
#include "builds/page_folder.h"
#include "platform/file_watcher.h"
#include "startup/seen_list.h"
#include "startup/settings.h"

namespace cartola {

using NewFileChannel = Channel<std::filesystem::path>;

// The shell's one shared record. Each member that changes has its own lock or is atomic.
// Lock order: settings before current_build; update_lock (only tried) before page_folder and
// current_build, each taken alone inside it; the settings and seen locks never together; the
// watcher lock alone or before the log lock; the log lock innermost.
struct State {
    State(std::filesystem::path data_folder, NewFileChannel::Sender new_file_sender)
        : data_folder(std::move(data_folder)), new_file_sender(std::move(new_file_sender)) {}

    const std::filesystem::path data_folder;

    std::mutex settings_lock;
    Settings settings;

    // Start-up loads the seen list beside the window; taking this lock waits until it is whole.
    LoadingMutex seen_lock;
    SeenList seen;
    // The seen list gained or changed an entry since its last save began.
    std::atomic<bool> seen_changed{false};

    // Paths reported by the folder watch, for the new-file thread.
    const NewFileChannel::Sender new_file_sender;

    // The running watch over the ROM folders, or nothing; stopping it is dropping it.
    std::mutex watcher_lock;
    std::unique_ptr<platform::FileWatch> watcher;

    std::shared_mutex current_build_lock;
    BuildList current_build;
    std::shared_ptr<PageFolderCell> page_folder = std::make_shared<PageFolderCell>();
    // The page build shown came from the data folder.
    std::atomic<bool> build_updated{false};
    // Guards no data: held while a build is downloaded or switched to; only ever tried.
    std::mutex update_lock;
};

// Start-up fills this with the receiving end of the new-file queue; the setup step takes it
// out once, for the new-file thread.
struct NewFileReceiverHolder {
    std::mutex lock;
    std::optional<NewFileChannel::Receiver> receiver;
};

}  // namespace cartola
