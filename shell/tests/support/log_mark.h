#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cartola::testing {

// The messages that reached the log of this test process since the mark was made, each
// without its time stamp. The log can be opened only once per process, so the first mark
// opens it, in a folder of its own that lasts as long as the process.
class LogMark {
  public:
    LogMark();
    std::vector<std::string> messages_since() const;

  private:
    uint64_t m_offset = 0;
};

}  // namespace cartola::testing
