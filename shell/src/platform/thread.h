#pragma once

#include <functional>
#include <thread>

namespace cartola::platform {

// Gives the calling thread a stack of its own for the crash handler, so that a stack overflow
// on this thread is still reported instead of ending the process without a word. The stack is
// released when the thread ends. Calling it again on the same thread does nothing.
void prepare_thread_for_crashes();

// A thread of the shell's: it runs `body` after prepare_thread_for_crashes. Every thread the
// shell starts itself is started through this. Like std::thread, it throws std::system_error
// when the system has no thread to give; unlike it, a thread still joinable when its handle
// goes is joined, not a reason to terminate.
std::jthread start_thread(std::function<void()> body);

}  // namespace cartola::platform
