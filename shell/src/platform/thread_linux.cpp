#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

#include "platform/thread.h"

namespace cartola::platform {
namespace {

// The crash handler walks the stack on this one; 64 KiB leaves room for the unwinder with a
// margin, and SIGSTKSZ alone does not. Below it lies a page that cannot be touched, so that
// a handler that still ran out of room faults instead of writing over whatever is mapped
// there.
constexpr size_t kSignalStackSize = 64 * 1024;
constexpr size_t kGuardSize = 4096;
constexpr size_t kMappedSize = kGuardSize + kSignalStackSize;

class SignalStack {
  public:
    SignalStack() {
        void* memory = ::mmap(nullptr, kMappedSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) {
            return;
        }
        // Stacks grow downwards: the guard is the lowest page.
        ::mprotect(memory, kGuardSize, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(memory) + kGuardSize;
        stack.ss_size = kSignalStackSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, kMappedSize);
            return;
        }
        m_memory = memory;
    }
    ~SignalStack() {
        if (m_memory == nullptr) {
            return;
        }
        // The system must stop using the stack before it is unmapped.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(m_memory, kMappedSize);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

  private:
    void* m_memory = nullptr;
};

}  // namespace

void prepare_thread_for_crashes() {
    thread_local SignalStack stack;
}

std::jthread start_thread(std::function<void()> body) {
    return std::jthread([body = std::move(body)] {
        prepare_thread_for_crashes();
        body();
    });
}

}  // namespace cartola::platform
