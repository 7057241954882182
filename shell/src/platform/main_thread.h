#pragma once

#include <functional>

namespace cartola::platform {

// Queues work to run on the main thread's event loop; callable from any thread.
void post_to_main(std::function<void()> work);

}  // namespace cartola::platform
