#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "startup/state.h"

namespace cartola::testing {

// A fresh folder of its own for one test, removed with everything in it afterwards, however
// deep it goes.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's path as text, without a closing '/'.
    const std::string& text() const { return m_text; }
    std::string operator/(std::string_view below) const {
        return m_text + "/" + std::string(below);
    }

  private:
    std::string m_text;
};

// Makes a folder and the folders above it.
void make_folder(const std::string& path);

// Writes a file with the given bytes, making the folders above it.
void write_file(const std::string& path, std::string_view bytes);

// A file of `size` bytes that takes no room on disk.
void make_sparse_file(const std::string& path, uint64_t size);

// Sets the file's modification time; negative seconds lie before 1970.
void set_modified(const std::string& path, int64_t seconds, long nanoseconds = 0);

void make_link(const std::string& target, const std::string& link);

void make_fifo(const std::string& path);

// Everything readable from the descriptor, from its current position on.
std::string read_all(int fd);

// A State whose data folder is `data_folder` and whose ROM folders are `folders`.
std::unique_ptr<State> make_state(const std::string& data_folder,
                                  std::vector<std::string> folders = {});

// The messages that reached the log of this test process since the mark was made, each
// without its time stamp. The log is opened once per process, in a folder of its own.
class LogMark {
  public:
    LogMark();
    std::vector<std::string> messages_since() const;

  private:
    uint64_t m_offset = 0;
};

}  // namespace cartola::testing
