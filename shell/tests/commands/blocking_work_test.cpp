/*
 * Checks that run_blocking_work turns an exception from the work into a refusal of that call plus
 * a crash report, and that the same pool still serves later calls. The answer travels from the
 * responder to the test through a promise and its future.
 */
#include "commands/blocking_work.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>

#include "platform/crash.h"

namespace cartola {
namespace {

// Records the one answer it gets.
class RecordingResponder : public platform::Responder {
  public:
    void resolve(const nlohmann::json& value) override { answer("resolved " + value.dump()); }
    void resolve_json_text(std::string text) override { answer("resolved " + text); }
    void resolve_file(UniqueFd, uint64_t, platform::FileReadDone) override { answer("file"); }
    void reject(std::string text) override { answer("refused " + text); }

    // May be called once per responder, since a promise gives out its future a single time.
    std::future<std::string> answered() { return m_answer.get_future(); }

  private:
    // A second answer would make set_value throw, so a responder cannot quietly be answered twice.
    void answer(std::string text) { m_answer.set_value(std::move(text)); }
    std::promise<std::string> m_answer;
};

TEST(BlockingWork, WorkThatThrowsIsRefusedAndReportedWhileTheProgramGoesOn) {
    // Static, so the hook's lambda can use them without a capture and they still exist if the hook
    // is called after this test.
    static std::mutex reports_lock;
    struct Report {
        std::string description;
        std::string stack_trace;
    };
    static std::vector<Report> reports;
    platform::install_crash_hook([](const platform::CrashReport& report) {
        std::lock_guard guard(reports_lock);
        reports.push_back({std::string(report.description), std::string(report.stack_trace)});
    });

    platform::ThreadPool pool;
    auto failing = std::make_shared<RecordingResponder>();
    auto answer = failing->answered();
    run_blocking_work(pool, "scan", failing,
                      [](platform::Responder&) { throw std::runtime_error("disk on fire"); });
    // A bounded wait makes a lost answer a test failure instead of a hang.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "refused the work of scan failed: disk on fire");
    {
        std::lock_guard guard(reports_lock);
        // Checked right after the answer arrives, so the report has to be made before the call is
        // refused.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].description, "the work of scan failed: disk on fire");
        EXPECT_FALSE(reports[0].stack_trace.empty());
    }

    // The pool and the process carry on with the next call.
    auto next = std::make_shared<RecordingResponder>();
    auto next_answer = next->answered();
    run_blocking_work(pool, "read_rom", next,
                      [](platform::Responder& responder) { responder.resolve(42); });
    ASSERT_EQ(next_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(next_answer.get(), "resolved 42");

    auto odd = std::make_shared<RecordingResponder>();
    auto odd_answer = odd->answered();
    // An int is not a std::exception and has no what() text, hence the fixed wording expected
    // below.
    run_blocking_work(pool, "add_folder", odd, [](platform::Responder&) { throw 7; });
    ASSERT_EQ(odd_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(odd_answer.get(), "refused the work of add_folder failed: an unknown failure");
}

}  // namespace
}  // namespace cartola
