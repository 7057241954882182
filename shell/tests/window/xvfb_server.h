#pragma once

#include <sys/types.h>

#include <string>

namespace cartola::testing {

// An Xvfb server on a free display, started for the test run and ended with it.
class XvfbServer {
  public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace cartola::testing
