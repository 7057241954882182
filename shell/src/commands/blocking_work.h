#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/app.h"
#include "platform/thread_pool.h"

namespace cartola {

// Runs the blocking work of a long page command on the pool and returns at once. Work that
// throws instead of answering is refused with the failure's description, which also goes to
// the crash hook; the program goes on.
void run_blocking_work(platform::ThreadPool& pool, std::string command,
                       std::shared_ptr<platform::Responder> responder,
                       std::function<void(platform::Responder&)> work);

}  // namespace cartola
