// A program that installs the shell's crash hook and log, then crashes in the way its first
// argument names. The crash hook tests run it as a child process and read its log.
//
//   crash_child MODE DATA_FOLDER
//
// It also writes "expected-frame.txt" in the data folder: the offset, from the program's
// load address, of the function that crashes, so that the test can check that the trace's
// innermost frame points into it.

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "platform/crash.h"
#include "platform/thread.h"
#include "startup/log.h"
#include "ui/crash_hook.h"

// The memory allocator, wrapped in a lock of its own that a thread can be made to keep. The
// C library's allocator guards its heap with such a lock; a thread that crashes while another
// holds it and then allocates in the crash handler waits forever. Every allocation of the
// process goes through here, the C++ runtime's included.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* pointer);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

pthread_mutex_t g_allocator_lock = PTHREAD_MUTEX_INITIALIZER;
// The thread that is to keep the lock in its next allocation, and whether it has it now.
std::atomic<pid_t> g_keeper{0};
std::atomic<bool> g_kept{false};

pid_t this_thread_id() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

class AllocatorLock {
  public:
    AllocatorLock() {
        ::pthread_mutex_lock(&g_allocator_lock);
        if (g_keeper.load() != 0 && g_keeper.load() == this_thread_id()) {
            g_kept.store(true);
            for (;;) {
                ::pause();
            }
        }
    }
    ~AllocatorLock() { ::pthread_mutex_unlock(&g_allocator_lock); }
};

}  // namespace

extern "C" {
void* malloc(size_t size) {
    AllocatorLock lock;
    return __libc_malloc(size);
}
void free(void* pointer) {
    AllocatorLock lock;
    __libc_free(pointer);
}
void* calloc(size_t count, size_t size) {
    AllocatorLock lock;
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    AllocatorLock lock;
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    AllocatorLock lock;
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* pointer = memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}
}

namespace {

namespace fs = std::filesystem;
using namespace cartola;

// Address 0, read at run time, so that the compiler cannot see the null write below and drop
// it or make a trap of it.
volatile uintptr_t g_nowhere = 0;

[[gnu::noinline]] void write_through_null() {
    *reinterpret_cast<volatile int*>(g_nowhere) = 1;
}

// Always true; the compiler cannot know that, so it neither warns of nor removes the endless
// recursion below.
volatile bool g_deeper = true;

[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (!g_deeper) {
        return frame[0];
    }
    // The addition after the call keeps it from becoming a jump.
    return recurse(depth + 1) + frame[0];
}

void expect_frame_in(const fs::path& folder, const void* function) {
    Dl_info info{};
    if (::dladdr(function, &info) == 0) {
        return;
    }
    std::ofstream(folder / "expected-frame.txt")
        << std::hex
        << static_cast<const char*>(function) - static_cast<const char*>(info.dli_fbase);
}

// Starts a thread that allocates and keeps the allocator's lock, and waits until it has it.
// Its handle is never destroyed: that would free memory, which this thread could then no
// longer do.
void keep_allocator_lock_on_another_thread() {
    new auto(platform::start_thread([] {
        g_keeper.store(this_thread_id());
        void* volatile kept = malloc(16);
        (void)kept;
    }));
    const timespec pause{0, 1000000};
    while (!g_kept.load()) {
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: crash_child MODE DATA_FOLDER\n", stderr);
        return 2;
    }
    const std::string_view mode = argv[1];
    const fs::path folder = argv[2];
    open_log(folder);
    platform::install_crash_hook(crash_hook);

    if (mode == "segv-while-allocator-locked") {
        expect_frame_in(folder, reinterpret_cast<const void*>(&write_through_null));
        keep_allocator_lock_on_another_thread();
        write_through_null();
    } else if (mode == "worker-stack-overflow") {
        expect_frame_in(folder, reinterpret_cast<const void*>(&recurse));
        platform::start_thread([] { recurse(0); }).join();
    } else if (mode == "main-stack-overflow") {
        expect_frame_in(folder, reinterpret_cast<const void*>(&recurse));
        recurse(0);
    } else if (mode == "worker-uncaught-exception") {
        platform::start_thread([] { throw std::runtime_error("boom on a worker"); }).join();
    }
    std::fputs("no crash\n", stderr);
    return 3;
}
