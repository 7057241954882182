#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/https_server.h"
#include "support/test_tls.h"

namespace cartola::testing {

// An HTTPS site on 127.0.0.1 whose certificate comes from an authority made for the test. It
// serves what the test puts into it and answers 404 for everything else.
class TestSite {
  public:
    explicit TestSite(const std::filesystem::path& folder);
    ~TestSite();

    // `target` is the request target, such as "/version.json".
    void put(const std::string& target, std::string body);
    void answer(const std::string& target, HttpReply reply);
    // Requests for `target` wait, having been recorded, until release().
    void hold(const std::string& target);
    void release();

    std::string origin() const { return m_server->origin(); }
    const std::filesystem::path& authority_file() const { return m_authority.certificate_file(); }
    // The targets asked for so far, in order.
    std::vector<std::string> requested() const;
    HttpsServer& server() { return *m_server; }

  private:
    HttpReply reply_to(const HttpRequest& request);

    TestAuthority m_authority;
    mutable std::mutex m_lock;
    std::condition_variable m_released;
    std::map<std::string, HttpReply> m_replies;
    std::set<std::string> m_held;
    std::unique_ptr<HttpsServer> m_server;
};

}  // namespace cartola::testing
