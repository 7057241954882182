/*
 * Runs a command's work on a pool thread and turns an exception that leaves it into a refusal, so
 * the page still gets an answer.
 */
#include "commands/blocking_work.h"

#include <exception>

#include "platform/crash.h"

namespace cartola {

void run_blocking_work(platform::ThreadPool& pool, std::string command,
                       std::shared_ptr<platform::Responder> responder,
                       std::function<void(platform::Responder&)> work) {
    pool.submit(
        [command = std::move(command), responder = std::move(responder), work = std::move(work)] {
            std::string failure;
            try {
                work(*responder);
                return;
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "an unknown failure";
            }
            // For the command scan and the exception text "disk gone", the report and the refusal
            // both read "the work of scan failed: disk gone".
            const std::string description = "the work of " + command + " failed: " + failure;
            platform::report_failure(description);
            responder->reject(description);
        });
}

}  // namespace cartola
