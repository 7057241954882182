#include "commands/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/path_text.h"
#include "base/unique_fd.h"
#include "commands/rom_files.h"
#include "platform/thread.h"

namespace cartola {
namespace {

// Folders are opened relative to an open ancestor (an anchor) by their path below it, which
// keeps only a few descriptors open however wide or deep the tree. Once that relative path
// grows past this many bytes or levels the folder becomes the anchor of what lies below it, so
// that no path handed to the system comes near PATH_MAX and the kernel's walk along each path
// stays short.
constexpr size_t kAnchorPathBytes = 2048;
constexpr uint32_t kAnchorPathLevels = 64;

// Reading folders is mostly waiting on the kernel's directory and inode caches, which scales
// well across cores; past this many threads the gain is lost to contention.
constexpr unsigned kMaxWalkThreads = 16;

constexpr size_t kDirentBufferBytes = 64 * 1024;

// A folder with more ROM files than this has them examined (fstatat) in runs of this many on
// whichever threads are free, so that one folder of tens of thousands of files does not leave
// the other threads waiting for the one that read it.
constexpr size_t kFilesPerRun = 1024;

struct Anchor {
    UniqueFd fd;
};

// One folder of the tree: its ROM files and subfolders in name order, filled in by whichever
// thread read it, and stitched into the answer once every folder has been read. A run of the
// ROM files of a large folder is a node of its own, a child of the folder at the run's place.
struct FolderNode {
    struct Child {
        size_t files_before;  // how many of the folder's files come before this subfolder or run
        FolderNode* node;
    };
    std::string prefix;  // the folder's native path followed by '/'
    // False when the prefix is not valid UTF-8: no file below it can be offered.
    bool text_prefix = true;
    // For a run: the names still to examine, each followed by a NUL; empty for a folder.
    std::string run_names;
    // The folder's ROM files: `file_count` of them from `first_file` on in the file list of the
    // thread that read it. Each thread appends to one list of its own rather than to a list per
    // folder, so that the many small lists do not leave holes in the heap between the paths
    // once they are moved into the answer.
    std::vector<FoundFile>* file_list = nullptr;
    size_t first_file = 0;
    size_t file_count = 0;
    std::vector<Child> children;
};

struct Task {
    FolderNode* node;
    std::shared_ptr<const Anchor> anchor;
    // Where the folder's path relative to the anchor begins in its prefix; the prefix's length
    // for the anchor itself.
    size_t relative_offset;
    uint32_t relative_levels;  // how many names that relative path holds
    // For a run of files, the anchor is their folder itself and the offsets play no part.
    bool run = false;
};

enum class EntryKind : uint8_t { Folder, RomFile };

struct ListedEntry {
    uint32_t offset;  // of the name in the thread's name buffer, where a NUL follows it
    uint32_t length;
    EntryKind kind;
};

// Buffers that one thread reuses for every folder it reads.
struct ThreadBuffers {
    std::vector<char> dirents = std::vector<char>(kDirentBufferBytes);
    std::string names;
    std::vector<ListedEntry> entries;
    std::string relative;
    std::vector<FoundFile>* files = nullptr;  // the thread's file list
};

int open_beneath(int anchor, const char* relative) {
    // Every folder on the relative path was a real folder when its parent was listed. The
    // kernel is asked to follow no link at all on the way, so that a folder swapped for a link
    // in the meantime is skipped like any other link.
    static std::atomic<bool> resolve_flags_missing{false};
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (!resolve_flags_missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = kFlags;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, anchor, relative, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) {
            return static_cast<int>(fd);
        }
        resolve_flags_missing.store(true, std::memory_order_relaxed);
    }
    return ::openat(anchor, relative, kFlags);
}

std::string_view name_of(const ThreadBuffers& buffers, const ListedEntry& entry) {
    return std::string_view(buffers.names).substr(entry.offset, entry.length);
}

// Reads the whole listing of `dir` into the thread's buffers, keeping only subfolders and
// entries with a ROM file's name that may be regular files. Entries that cannot be examined
// are left out; a read error ends the listing with what was read so far.
void read_listing(int dir, ThreadBuffers& buffers) {
    buffers.names.clear();
    buffers.entries.clear();
    for (;;) {
        const ssize_t length = ::getdents64(dir, buffers.dirents.data(), buffers.dirents.size());
        if (length <= 0) {
            return;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffers.dirents.data() + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") {
                continue;
            }
            EntryKind kind;
            switch (entry->d_type) {
                case DT_DIR:
                    kind = EntryKind::Folder;
                    break;
                case DT_REG:
                    if (!is_rom_file_name(name)) {
                        continue;
                    }
                    kind = EntryKind::RomFile;
                    break;
                case DT_UNKNOWN: {
                    // Some file systems do not say what an entry is in the listing.
                    struct stat info;
                    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                        continue;
                    }
                    if (S_ISDIR(info.st_mode)) {
                        kind = EntryKind::Folder;
                    } else if (S_ISREG(info.st_mode) && is_rom_file_name(name)) {
                        kind = EntryKind::RomFile;
                    } else {
                        continue;
                    }
                    break;
                }
                default:
                    // Links, FIFOs, sockets and devices are not ROM files, and links are never
                    // followed.
                    continue;
            }
            buffers.entries.push_back(ListedEntry{static_cast<uint32_t>(buffers.names.size()),
                                                  static_cast<uint32_t>(name.size()), kind});
            buffers.names.append(name.data(), name.size() + 1);
        }
    }
}

uint64_t whole_seconds_since_1970(const struct stat& info) {
    return info.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(info.st_mtim.tv_sec);
}

// Folders to read go on one shared stack; the threads that take them from it are started as
// the stack grows, up to kMaxWalkThreads including the caller's.
class FolderWalk {
  public:
    explicit FolderWalk(ScanCounters& counters) : m_counters(counters) {
        const unsigned cores = std::thread::hardware_concurrency();
        m_max_threads = std::clamp(cores, 1u, kMaxWalkThreads);
    }

    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Reads every folder below the open root and appends the ROM files in walk order.
    void run(UniqueFd root, std::string root_prefix, std::vector<FoundFile>& found) {
        m_stores.push_back(std::make_unique<std::deque<FolderNode>>());
        FolderNode& root_node = m_stores.back()->emplace_back();
        root_node.prefix = std::move(root_prefix);
        root_node.text_prefix = is_valid_utf8(root_node.prefix);
        const size_t found_before = m_counters.files_found.load(std::memory_order_relaxed);
        m_stack.push_back(Task{&root_node, std::make_shared<const Anchor>(std::move(root)),
                               root_node.prefix.size(), 0});
        m_threads = 1;
        work(*m_stores.back());
        for (std::jthread& helper : m_helpers) {
            helper.join();
        }
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        const size_t needed =
            found.size() + m_counters.files_found.load(std::memory_order_relaxed) - found_before;
        if (needed > found.capacity()) {
            found.reserve(std::max(needed, 2 * found.capacity()));
        }
        assemble(root_node, found);
    }

  private:
    void work(std::deque<FolderNode>& store) {
        ThreadBuffers buffers;
        std::unique_lock lock(m_lock);
        buffers.files = m_file_lists.emplace_back(std::make_unique<std::vector<FoundFile>>()).get();
        for (;;) {
            if (m_finished) {
                return;
            }
            if (!m_stack.empty()) {
                Task task = std::move(m_stack.back());
                m_stack.pop_back();
                ++m_busy;
                lock.unlock();
                try {
                    visit(task, buffers, store);
                } catch (...) {
                    // Only running out of memory gets here. The walk ends as soon
                    // as it can, and the caller's thread raises the failure.
                    lock.lock();
                    if (!m_failure) {
                        m_failure = std::current_exception();
                    }
                    m_stack.clear();
                    lock.unlock();
                }
                task = {};
                lock.lock();
                --m_busy;
            } else if (m_busy == 0) {
                m_finished = true;
                m_ready.notify_all();
                return;
            } else {
                ++m_idle;
                m_ready.wait(lock);
                --m_idle;
            }
        }
    }

    void visit(const Task& task, ThreadBuffers& buffers, std::deque<FolderNode>& store) {
        if (task.run) {
            examine_run(task, buffers);
            return;
        }
        FolderNode& node = *task.node;
        const size_t relative_length = node.prefix.size() - task.relative_offset;
        UniqueFd opened;
        int dir = task.anchor->fd.get();
        if (relative_length != 0) {
            // The relative path without the prefix's closing '/', which would make the kernel
            // follow a link in the last place.
            buffers.relative.assign(node.prefix, task.relative_offset, relative_length - 1);
            opened.reset(open_beneath(dir, buffers.relative.c_str()));
            if (!opened) {
                return;
            }
            dir = opened.get();
        }
        m_counters.folders_opened.fetch_add(1, std::memory_order_relaxed);
        emit_scan_progress(m_counters, m_counters.files_found.load(std::memory_order_relaxed),
                           ScanStage::Running);

        read_listing(dir, buffers);
        std::sort(buffers.entries.begin(), buffers.entries.end(),
                  [&](const ListedEntry& a, const ListedEntry& b) {
                      return name_of(buffers, a) < name_of(buffers, b);
                  });

        size_t rom_count = 0;
        for (const ListedEntry& entry : buffers.entries) {
            rom_count += entry.kind == EntryKind::RomFile ? 1 : 0;
        }
        const bool in_runs = rom_count > kFilesPerRun;
        // The folder's own descriptor, shared by its runs and, once its path below the anchor
        // grows long, by its subfolders.
        std::shared_ptr<const Anchor> here;
        if (in_runs) {
            here = relative_length == 0 ? task.anchor
                                        : std::make_shared<const Anchor>(std::move(opened));
        }
        node.file_list = buffers.files;
        node.first_file = buffers.files->size();

        FolderNode* run = nullptr;
        size_t files_in_run = 0;
        size_t tasks = 0;
        for (const ListedEntry& entry : buffers.entries) {
            const std::string_view name = name_of(buffers, entry);
            if (entry.kind == EntryKind::Folder) {
                FolderNode& child = store.emplace_back();
                child.prefix.reserve(node.prefix.size() + name.size() + 1);
                child.prefix.append(node.prefix).append(name).push_back('/');
                // A folder whose name is not UTF-8 is still walked, so that the files left out
                // below it are counted.
                child.text_prefix = node.text_prefix && is_valid_utf8(name);
                node.children.push_back(FolderNode::Child{node.file_count, &child});
                run = nullptr;
                ++tasks;
            } else if (in_runs) {
                if (run == nullptr || files_in_run == kFilesPerRun) {
                    run = &store.emplace_back();
                    files_in_run = 0;
                    run->prefix = node.prefix;
                    run->text_prefix = node.text_prefix;
                    node.children.push_back(FolderNode::Child{node.file_count, run});
                    ++tasks;
                }
                run->run_names.append(name.data(), name.size() + 1);
                ++files_in_run;
            } else {
                add_rom_file(dir, node, name);
            }
        }
        if (tasks == 0) {
            release_prefix(node);
            return;
        }

        std::shared_ptr<const Anchor> anchor = task.anchor;
        size_t relative_offset = task.relative_offset;
        uint32_t relative_levels = task.relative_levels + 1;
        if (relative_length > kAnchorPathBytes || task.relative_levels >= kAnchorPathLevels) {
            anchor = here ? here : std::make_shared<const Anchor>(std::move(opened));
            relative_offset = node.prefix.size();
            relative_levels = 1;
        }
        release_prefix(node);
        {
            std::lock_guard guard(m_lock);
            // Pushed last to first, so that the first subfolder is taken first and the walk
            // stays close to name order, which keeps few anchors alive at a time.
            for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
                if (it->node->run_names.empty()) {
                    m_stack.push_back(Task{it->node, anchor, relative_offset, relative_levels});
                } else {
                    m_stack.push_back(Task{it->node, here, 0, 0, true});
                }
            }
        }
        // This thread goes on with one of the tasks itself; the others are for threads that
        // wait.
        if (tasks == 2) {
            m_ready.notify_one();
        } else if (tasks > 2) {
            m_ready.notify_all();
        }
        add_helpers();
    }

    // Examines one run of a large folder's ROM files.
    void examine_run(const Task& task, ThreadBuffers& buffers) {
        FolderNode& run = *task.node;
        std::string names;
        names.swap(run.run_names);
        run.file_list = buffers.files;
        run.first_file = buffers.files->size();
        for (size_t at = 0; at < names.size();) {
            const size_t end = names.find('\0', at);
            add_rom_file(task.anchor->fd.get(), run, std::string_view(names).substr(at, end - at));
            at = end + 1;
        }
        release_prefix(run);
    }

    // Appends a file of the folder `dir` whose name passed is_rom_file_name to the files of
    // `node`, the folder's node or one of its runs, unless it is no longer a regular file or
    // it is left out.
    void add_rom_file(int dir, FolderNode& node, std::string_view name) {
        // The name is followed by a NUL in the buffer it comes from.
        struct stat info;
        if (::fstatat(dir, name.data(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            return;
        }
        const auto size = static_cast<uint64_t>(info.st_size);
        if (size > kRomSizeLimit) {
            m_counters.files_left_out_for_size.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (!node.text_prefix || !is_valid_utf8(name)) {
            m_counters.files_left_out_for_name.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::string path;
        path.reserve(node.prefix.size() + name.size());
        path.append(node.prefix).append(name);
        node.file_list->push_back(FoundFile{std::move(path), size, whole_seconds_since_1970(info)});
        ++node.file_count;
        m_counters.files_found.fetch_add(1, std::memory_order_relaxed);
    }

    // Once a folder is read its path is no longer needed: its files and subfolders hold their
    // own. Dropping it keeps a deep chain of folders from holding every length of its path.
    static void release_prefix(FolderNode& node) { std::string().swap(node.prefix); }

    // Starts threads while there is more waiting work than idle threads.
    void add_helpers() {
        std::lock_guard guard(m_lock);
        while (m_threads < m_max_threads && m_stack.size() > m_idle + m_starting) {
            m_stores.push_back(std::make_unique<std::deque<FolderNode>>());
            std::deque<FolderNode>* store = m_stores.back().get();
            try {
                m_helpers.push_back(platform::start_thread([this, store] {
                    {
                        std::lock_guard started(m_lock);
                        --m_starting;
                    }
                    work(*store);
                }));
            } catch (const std::system_error&) {
                // No more threads to be had: the ones running do the rest.
                m_stores.pop_back();
                m_max_threads = m_threads;
                return;
            }
            ++m_threads;
            ++m_starting;
        }
    }

    // Moves the files of every folder into `found`, depth first in name order, without
    // recursion so that no depth of folders can exhaust the stack.
    static void assemble(FolderNode& root, std::vector<FoundFile>& found) {
        struct Frame {
            FolderNode* node;
            size_t next_child = 0;
            size_t next_file = 0;
        };
        std::vector<Frame> frames{Frame{&root}};
        while (!frames.empty()) {
            Frame& frame = frames.back();
            FolderNode& node = *frame.node;
            const bool more_children = frame.next_child < node.children.size();
            const size_t until =
                more_children ? node.children[frame.next_child].files_before : node.file_count;
            for (; frame.next_file < until; ++frame.next_file) {
                found.push_back(std::move((*node.file_list)[node.first_file + frame.next_file]));
            }
            if (more_children) {
                FolderNode* child = node.children[frame.next_child++].node;
                frames.push_back(Frame{child});
            } else {
                frames.pop_back();
            }
        }
    }

    ScanCounters& m_counters;
    unsigned m_max_threads = 1;

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::vector<Task> m_stack;
    unsigned m_threads = 0;
    unsigned m_starting = 0;
    size_t m_busy = 0;
    size_t m_idle = 0;
    bool m_finished = false;
    std::exception_ptr m_failure;
    std::vector<std::jthread> m_helpers;
    std::vector<std::unique_ptr<std::vector<FoundFile>>> m_file_lists;
    // One store of folder nodes per thread, so that threads add nodes without a lock.
    std::vector<std::unique_ptr<std::deque<FolderNode>>> m_stores;
};

}  // namespace

void walk_rom_folder(std::string_view folder, std::vector<FoundFile>& found,
                     ScanCounters& counters) {
    // A folder text with a NUL in it names no folder the system could open.
    if (folder.find('\0') != std::string_view::npos) {
        return;
    }
    const std::string folder_text(folder);
    // The ROM folder itself is opened by its text, following links: a ROM folder that is a
    // link is looked through.
    UniqueFd root(::open(folder_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        return;
    }
    {
        FolderWalk walk(counters);
        walk.run(std::move(root), join_path_text(folder_text, ""), found);
    }
    // The walk's own lists and nodes were spread over the heaps of its threads, between the
    // paths that now make up the found list. Handing the pages they freed back to the system
    // keeps them from adding to the look's peak memory while the answer is made.
    ::malloc_trim(0);
}

}  // namespace cartola
