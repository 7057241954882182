#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/path_text.h"
#include "base/unique_fd.h"
#include "platform/file_watcher.h"
#include "platform/thread.h"

namespace cartola::platform {
namespace {

// Everything that can bring a file into a folder or change it. IN_CLOSE_WRITE adds one last
// report when a copy ends, IN_MODIFY one for each write on the way.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

constexpr size_t kEventBufferBytes = 64 * 1024;
constexpr size_t kDirentBufferBytes = 32 * 1024;

constexpr const char* kOverflowText =
    "the system's queue of file events overflowed; the watched folders were listed again";

enum class Listing { Quiet, ReportFiles };

struct Watched {
    std::string path;
    bool is_file = false;
};

// Reports of one batch of events, with runs of the same kind gathered into one report.
class ReportBatch {
  public:
    void add(WatchKind kind, std::string path) {
        if (m_reports.empty() || m_reports.back().kind != kind) {
            m_reports.push_back(WatchReport{kind, {}});
        }
        auto& paths = m_reports.back().paths;
        // A copy in progress gives many writes in a row; one report of each is enough.
        if (paths.empty() || paths.back() != path) {
            paths.push_back(std::move(path));
        }
    }
    std::vector<WatchReport>& reports() { return m_reports; }

  private:
    std::vector<WatchReport> m_reports;
};

class InotifyWatch final : public FileWatch {
  public:
    InotifyWatch(UniqueFd inotify, UniqueFd wake, WatchHandler handler)
        : m_inotify(std::move(inotify)), m_wake(std::move(wake)), m_handler(std::move(handler)) {
        m_thread = start_thread([this] { run(); });
    }

    ~InotifyWatch() override {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
        m_thread.join();
    }

    Result<> watch_recursive(std::string_view path) override {
        if (path.find('\0') != std::string_view::npos) {
            return fail_errno(ENOENT);
        }
        const std::string root(path);
        struct stat info;
        if (::stat(root.c_str(), &info) != 0) {
            return fail_errno(errno);
        }
        std::lock_guard guard(m_lock);
        if (S_ISREG(info.st_mode)) {
            const int wd = ::inotify_add_watch(m_inotify.get(), root.c_str(), kFileEvents);
            if (wd < 0) {
                return fail_errno(errno);
            }
            m_watched[wd] = Watched{root, true};
            m_roots.push_back(root);
            return {};
        }
        if (!S_ISDIR(info.st_mode)) {
            return fail(kNeitherFileNorFolder);
        }
        std::vector<int> added;
        const int failure = cover(root, Listing::Quiet, nullptr, &added);
        if (failure != 0) {
            // Nothing of a folder that cannot be covered whole stays watched, so the watches
            // it took are left for the other folders.
            for (int wd : added) {
                ::inotify_rm_watch(m_inotify.get(), wd);
                m_watched.erase(wd);
            }
            return fail_errno(failure);
        }
        m_roots.push_back(root);
        return {};
    }

  private:
    void run() {
        std::vector<char> buffer(kEventBufferBytes);
        pollfd fds[2] = {{m_inotify.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            ReportBatch batch;
            bool overflowed = false;
            {
                std::lock_guard guard(m_lock);
                // One buffer at a time, so that a stream of events that never pauses still
                // lets a stop through between two buffers.
                const ssize_t length = ::read(m_inotify.get(), buffer.data(), buffer.size());
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    overflowed = handle(*event, batch) || overflowed;
                }
                if (overflowed) {
                    // Whatever happened while the queue was full is lost; listing every
                    // covered folder again finds the files that came meanwhile.
                    const std::vector<std::string> roots = m_roots;
                    for (const std::string& root : roots) {
                        cover(root, Listing::ReportFiles, &batch, nullptr);
                    }
                }
            }
            if (overflowed) {
                m_handler(fail(kOverflowText));
            }
            for (WatchReport& report : batch.reports()) {
                m_handler(report);
            }
        }
    }

    // Gives whether the event says that the kernel's queue overflowed.
    bool handle(const inotify_event& event, ReportBatch& batch) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            return true;
        }
        const auto found = m_watched.find(event.wd);
        if (found == m_watched.end()) {
            return false;
        }
        if ((event.mask & IN_IGNORED) != 0) {
            m_watched.erase(found);
            return false;
        }
        if (event.len == 0 || event.name[0] == '\0') {
            // The event is about the watched item itself; only a watched file has reports of
            // its own, a folder's come through its parent or its entries.
            if (found->second.is_file) {
                const WatchKind kind = (event.mask & IN_DELETE_SELF) != 0 ? WatchKind::Removed
                                       : (event.mask & IN_MOVE_SELF) != 0 ? WatchKind::Other
                                                                          : WatchKind::Modified;
                batch.add(kind, found->second.path);
            }
            return false;
        }
        std::string path = join_path_text(found->second.path, event.name);
        if ((event.mask & IN_ISDIR) != 0) {
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                // Files may have been copied into the new folder before its watch was in
                // place; the listing reports them.
                cover(path, Listing::ReportFiles, &batch, nullptr);
            } else if ((event.mask & IN_MOVED_FROM) != 0) {
                // Its watches would go on reporting under the old name; the new name, if it
                // is still covered, is watched afresh.
                forget_below(path);
            }
            return false;
        }
        if ((event.mask & IN_CREATE) != 0) {
            batch.add(WatchKind::Created, std::move(path));
        } else if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
            batch.add(WatchKind::Modified, std::move(path));
        } else if ((event.mask & IN_DELETE) != 0) {
            batch.add(WatchKind::Removed, std::move(path));
        } else {
            batch.add(WatchKind::Other, std::move(path));
        }
        return false;
    }

    void forget_below(const std::string& folder) {
        for (auto it = m_watched.begin(); it != m_watched.end();) {
            const std::string& path = it->second.path;
            if (path == folder || (path.starts_with(folder) && path.size() > folder.size() &&
                                   path[folder.size()] == '/')) {
                ::inotify_rm_watch(m_inotify.get(), it->first);
                it = m_watched.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Watches `top` and every folder below it, without following links below it. With
    // Listing::ReportFiles every other entry found goes into `batch` as created. Folders that
    // vanish or cannot be read on the way are passed over, as the look through the folders
    // passes them; gives the errno of a watch the system refuses for another reason (its
    // limit on watches), or 0. The watches new to this call go into `added` when given.
    int cover(const std::string& top, Listing listing, ReportBatch* batch,
              std::vector<int>* added) {
        std::vector<std::string> pending{top};
        std::vector<char> dirents(kDirentBufferBytes);
        bool first = true;
        while (!pending.empty()) {
            std::string folder = std::move(pending.back());
            pending.pop_back();
            const bool is_top = std::exchange(first, false);
            // The top folder of a ROM folder may be a link; nothing below it is followed.
            const uint32_t mask = kFolderEvents | IN_ONLYDIR | (is_top ? 0 : IN_DONT_FOLLOW);
            const int wd = ::inotify_add_watch(m_inotify.get(), folder.c_str(), mask);
            if (wd < 0) {
                const int error = errno;
                if (is_top && listing == Listing::Quiet) {
                    return error;
                }
                if (error == ENOSPC || error == ENOMEM) {
                    return error;
                }
                continue;
            }
            auto [entry, inserted] = m_watched.try_emplace(wd);
            entry->second = Watched{folder, false};
            if (inserted && added != nullptr) {
                added->push_back(wd);
            }
            UniqueFd dir(::open(folder.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_top ? 0 : O_NOFOLLOW)));
            if (!dir) {
                continue;
            }
            for (;;) {
                const ssize_t length = ::getdents64(dir.get(), dirents.data(), dirents.size());
                if (length <= 0) {
                    break;
                }
                for (ssize_t at = 0; at < length;) {
                    const auto* item = reinterpret_cast<const dirent64*>(dirents.data() + at);
                    at += item->d_reclen;
                    const std::string_view name(item->d_name);
                    if (name == "." || name == "..") {
                        continue;
                    }
                    unsigned char type = item->d_type;
                    if (type == DT_UNKNOWN) {
                        struct stat info;
                        if (::fstatat(dir.get(), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                            continue;
                        }
                        type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
                    }
                    if (type == DT_DIR) {
                        pending.push_back(join_path_text(folder, name));
                    } else if (listing == Listing::ReportFiles && batch != nullptr) {
                        batch->add(WatchKind::Created, join_path_text(folder, name));
                    }
                }
            }
        }
        return 0;
    }

    UniqueFd m_inotify;
    UniqueFd m_wake;
    WatchHandler m_handler;
    // Guards the table of watches and the covered folders, which the caller's thread and the
    // watch's own thread both change.
    std::mutex m_lock;
    std::unordered_map<int, Watched> m_watched;
    std::vector<std::string> m_roots;
    std::jthread m_thread;
};

}  // namespace

Result<std::unique_ptr<FileWatch>> start_file_watch(WatchHandler handler) {
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) {
        return fail_errno(errno);
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        return fail_errno(errno);
    }
    try {
        return std::make_unique<InotifyWatch>(std::move(inotify), std::move(wake),
                                              std::move(handler));
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
}

}  // namespace cartola::platform
