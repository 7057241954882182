#include "commands/read_rom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/rom_files.h"
#include "startup/log.h"
#include "startup/seen_list.h"
#include "startup/state.h"

namespace cartola {
namespace {

// The final, absolute path of an existing file or folder, links followed.
std::optional<std::string> resolve(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Where the open file lies now, as the kernel knows it, confirmed by finding the same file
// at that path: a file deleted or moved since it was opened gives nothing.
std::optional<std::string> path_of_open_file(int fd, const struct stat& opened) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(descriptor_path(fd).c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<size_t>(length));
    struct stat found;
    if (target.front() != '/' || ::stat(target.c_str(), &found) != 0 ||
        found.st_dev != opened.st_dev || found.st_ino != opened.st_ino) {
        return std::nullopt;
    }
    return target;
}

// Component by component: "/roms/x" lies inside "/roms" and inside "/", but "/roms2/x" does not
// lie inside "/roms". A folder lies inside itself.
bool lies_inside(std::string_view file, std::string_view folder) {
    if (!file.starts_with(folder)) {
        return false;
    }
    return file.size() == folder.size() || folder.ends_with('/') || file[folder.size()] == '/';
}

bool in_a_rom_folder(State& state, std::string_view resolved_file) {
    // Each folder is resolved anew for every read, so that a folder moved or replaced on disk
    // is judged as it is now.
    std::lock_guard guard(state.settings_lock);
    for (const std::string& folder : state.settings.folders) {
        const std::optional<std::string> resolved_folder = resolve(folder);
        if (resolved_folder && lies_inside(resolved_file, *resolved_folder)) {
            return true;
        }
    }
    return false;
}

std::unexpected<Error> refuse(std::string_view path) {
    write_log_line("read refused, not in a ROM folder: " + log_path(path));
    return fail(kNotInRomFolder);
}

std::unexpected<Error> read_failed(std::string_view path, std::string text) {
    // The text may come from the page's process, which runs the page's scripts: its line
    // breaks are escaped like a path's, so that it cannot forge a line of its own.
    write_log_line("read failed: " + log_path(path) + ": " + log_path(text));
    return fail(std::move(text));
}

uint64_t whole_seconds_since_1970(const struct stat& info) {
    return info.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(info.st_mtim.tv_sec);
}

}  // namespace

Result<OpenedRom> open_rom_for_page(State& state, std::string_view path) {
    const std::string path_text(path);
    // A path with a NUL in it would name a shorter path to the system.
    if (path_text.find('\0') != std::string::npos) {
        return refuse(path);
    }
    // Opened once, without reading: a descriptor of this kind does nothing to the file, not
    // even to a FIFO, and everything below looks at this same file.
    const UniqueFd located(::open(path_text.c_str(), O_PATH | O_CLOEXEC));
    struct stat info;
    if (!located || ::fstat(located.get(), &info) != 0) {
        return refuse(path);
    }
    const std::optional<std::string> resolved = path_of_open_file(located.get(), info);
    if (!resolved || !in_a_rom_folder(state, *resolved)) {
        return refuse(path);
    }

    if (S_ISDIR(info.st_mode)) {
        return read_failed(path, errno_text(EISDIR));
    }
    // Reading a FIFO, a socket or a device could block or never end.
    if (!S_ISREG(info.st_mode)) {
        return read_failed(path, "not a regular file");
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size > kRomSizeLimit) {
        return read_failed(path, "larger than 512 MB");
    }
    // Opening the descriptor's own entry in /proc opens the file it holds, not whatever the
    // path names by now.
    UniqueFd file(::open(descriptor_path(located.get()).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return read_failed(path, errno_text(errno));
    }

    return OpenedRom{std::move(file), size, whole_seconds_since_1970(info)};
}

Result<> finish_rom_read(State& state, std::string_view path, SeenEntry examined, Result<> read) {
    if (!read) {
        return read_failed(path, std::move(read.error().text));
    }
    size_t entries;
    {
        std::lock_guard guard(state.seen_lock);
        state.seen.put(path, examined);
        entries = state.seen.size();
    }
    if (entries % 250 == 0) {
        write_log_line(std::to_string(entries) + " ROM files read so far (now " + log_path(path) +
                       ", " + std::to_string(examined.size / 1024) + " KB)");
    }
    state.seen_changed.store(true);
    return {};
}

}  // namespace cartola
