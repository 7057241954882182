/*
 * Reads back what the process log gained after a mark: the constructor stores the log's size in
 * bytes, and messages_since reads from that offset to the end and strips the stamps. Both reach
 * the file through log_file, which opens the log on its first call.
 */
#include "support/log_mark.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "startup/log.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola::testing {
namespace fs = std::filesystem;

namespace {

// Every line of the log starts with "HH:MM:SS UTC  ".
constexpr size_t kStampLength = 14;
constexpr std::string_view kStampEnd = " UTC  ";

struct ProcessLog {
    ProcessLog() { open_log(folder.path()); }

    TempFolder folder;
    fs::path file = folder.path() / "log.txt";
};

const fs::path& log_file() {
    static const ProcessLog log;
    return log.file;
}

uint64_t log_size() {
    struct stat info;
    // A log file that does not exist yet counts as empty.
    return ::stat(log_file().c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// A line without a stamp is kept whole, so that a failing test shows all of it.
std::string without_stamp(const std::string& line) {
    // "12:34:56 UTC  ready" has kStampEnd at positions 8 to 13 and becomes "ready". The size check
    // must come first, since substr throws past the end.
    if (line.size() >= kStampLength &&
        std::string_view(line).substr(kStampLength - kStampEnd.size(), kStampEnd.size()) ==
            kStampEnd) {
        return line.substr(kStampLength);
    }
    return line;
}

}  // namespace

LogMark::LogMark() : m_offset(log_size()) {}

std::vector<std::string> LogMark::messages_since() const {
    std::ifstream in(log_file(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_offset));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> messages;
    for (const std::string& line : split_lines(text)) {
        messages.push_back(without_stamp(line));
    }
    return messages;
}

}  // namespace cartola::testing
