#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

#include "platform/thread.h"

namespace cartola::platform {
namespace {

// The crash handler formats its report on this stack; 64 KiB leaves room for that with a
// margin, and SIGSTKSZ alone does not.
constexpr size_t kSignalStackSize = 64 * 1024;

class SignalStack {
  public:
    SignalStack() {
        void* memory = ::mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) {
            return;
        }
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = kSignalStackSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, kSignalStackSize);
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
        ::munmap(m_memory, kSignalStackSize);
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

std::thread start_thread(std::function<void()> body) {
    return std::thread([body = std::move(body)] {
        prepare_thread_for_crashes();
        body();
    });
}

}  // namespace cartola::platform
