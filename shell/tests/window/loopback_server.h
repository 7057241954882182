#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cartola::testing {

// A small HTTP server on 127.0.0.1 for pages from outside the application: it serves one
// page and records every "/report?..." request it receives.
class LoopbackServer {
  public:
    explicit LoopbackServer(std::string page);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string address() const;  // "http://127.0.0.1:PORT"
    // The decoded query texts of the reports so far.
    std::vector<std::string> reports() const;

  private:
    void serve();
    std::string m_page;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_reports;
    std::thread m_thread;
};

}  // namespace cartola::testing
