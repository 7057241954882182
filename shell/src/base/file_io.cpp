#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/unique_fd.h"

namespace cartola {
namespace {

// One lock per target path, made on first use and kept for the run: there are only a handful
// of such files ("settings.json", "seen.json", "version.json").
std::mutex& lock_for(const std::filesystem::path& target) {
    static std::mutex registry_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(registry_lock);
    auto& slot = locks[target.native()];
    if (!slot) {
        slot = std::make_unique<std::mutex>();
    }
    return *slot;
}

Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail_errno(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer; the kind of
// file is checked on the open descriptor before anything is read.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

enum class Flush { No, ToDisk };

Result<> write_content(const std::filesystem::path& path, std::string_view bytes, Flush flush) {
    UniqueFd fd(create_fresh_file(path));
    if (!fd) {
        return fail_errno(errno);
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        return written;
    }
    if (flush == Flush::ToDisk && ::fsync(fd.get()) != 0) {
        return fail_errno(errno);
    }
    if (::close(fd.release()) != 0) {
        return fail_errno(errno);
    }
    return {};
}

// Reads the whole file behind `opened` (the result of an open call, -1 on failure) when it is
// a regular file. The size is a hint: the file may grow or shrink while it is read.
Result<std::string> read_regular_file(int opened, size_t spare_capacity) {
    UniqueFd fd(opened);
    if (!fd) {
        return fail_errno(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail_errno(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "not a regular file");
    }
    // Reads of a regular file never wait for a writer, but a file system may still take the
    // flag to mean "give up when busy"; the reads below are the ordinary blocking ones.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string out;
    size_t capacity =
        (st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096) + spare_capacity;
    out.resize(capacity);
    size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            out.resize(out.size() * 2);
        }
        const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail_errno(errno);
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    if (out.capacity() - used < spare_capacity) {
        out.reserve(used + spare_capacity);
    }
    return out;
}

}  // namespace

int create_fresh_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    return read_whole_file(path, 0);
}

Result<std::string> read_whole_file(const std::filesystem::path& path, size_t spare_capacity) {
    return read_regular_file(::open(path.c_str(), kReadFlags), spare_capacity);
}

Result<std::string> read_file_beneath(const std::filesystem::path& folder,
                                      std::string_view relative) {
    // The system would end the name at a NUL and open another file than the one asked for.
    if (relative.find('\0') != std::string_view::npos) {
        return fail_errno(ENOENT);
    }
    UniqueFd at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!at) {
        return fail_errno(errno);
    }
    // One part at a time, each opened relative to the folder before it and never through a
    // link: a path resolved by the system as a whole would follow any link on the way.
    for (;;) {
        const size_t slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        if (slash == std::string_view::npos) {
            return read_regular_file(::openat(at.get(), part.c_str(), kReadFlags | O_NOFOLLOW), 0);
        }
        UniqueFd next(
            ::openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            return fail_errno(errno);
        }
        at = std::move(next);
        relative.remove_prefix(slash + 1);
    }
}

Result<> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_content(path, bytes, Flush::No);
}

Result<> flush_file_system(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return fail_errno(errno);
    }
    if (::syncfs(fd.get()) != 0) {
        return fail_errno(errno);
    }
    return {};
}

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp.replace_extension("tmp");
    return temp;
}

Result<> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                      std::string_view bytes) {
    std::lock_guard guard(lock_for(target));
    // The data must be on disk before the rename makes it the file's content; otherwise a
    // power loss could leave an empty "settings.json" behind a completed rename.
    if (auto written = write_content(temp, bytes, Flush::ToDisk); !written) {
        return written;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail_errno(errno);
    }
    // Make the rename itself durable. The file is already whole either way, so a failure
    // here changes nothing for the caller.
    const auto folder = target.has_parent_path() ? target.parent_path() : ".";
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        ::fsync(dir.get());
    }
    return {};
}

}  // namespace cartola
