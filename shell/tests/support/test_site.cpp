/*
 * Answers HTTPS requests from a table of replies that the test can change while the server runs.
 * The server calls reply_to for a request, so m_lock guards both the replies and the held targets.
 * A request for a held target sleeps on m_released until release() empties m_held and wakes it.
 */
#include "support/test_site.h"

namespace cartola::testing {

TestSite::TestSite(const std::filesystem::path& folder)
    : m_authority(folder, "site-authority"),
      m_server(std::make_unique<HttpsServer>(
          m_authority.issue_for_loopback("site"),
          [this](const HttpRequest& request) { return reply_to(request); })) {}

TestSite::~TestSite() {
    // Waiting handlers are woken before the server goes, since nobody could release them
    // afterwards.
    release();
    m_server.reset();
}

void TestSite::put(const std::string& target, std::string body) {
    answer(target, HttpReply::ok(std::move(body)));
}

void TestSite::answer(const std::string& target, HttpReply reply) {
    std::lock_guard guard(m_lock);
    m_replies[target] = std::move(reply);
}

void TestSite::hold(const std::string& target) {
    std::lock_guard guard(m_lock);
    m_held.insert(target);
}

void TestSite::release() {
    {
        std::lock_guard guard(m_lock);
        m_held.clear();
    }
    m_released.notify_all();
}

std::vector<std::string> TestSite::requested() const {
    std::vector<std::string> targets;
    for (const auto& request : m_server->requests()) {
        targets.push_back(request.target);
    }
    return targets;
}

HttpReply TestSite::reply_to(const HttpRequest& request) {
    std::unique_lock guard(m_lock);
    m_released.wait(guard, [&] { return !m_held.contains(request.target); });
    if (auto found = m_replies.find(request.target); found != m_replies.end()) {
        return found->second;
    }
    return HttpReply::with_status(404);
}

}  // namespace cartola::testing
