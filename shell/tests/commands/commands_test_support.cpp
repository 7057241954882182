#include "commands_test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "startup/log.h"

namespace cartola::testing {
namespace {

std::string make_temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cartola-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
        return {};
    }
    return pattern;
}

// Removes a tree of any depth. The standard library's removal goes by full paths, which fail
// past PATH_MAX, so the tree goes to rm, which walks by descriptors.
void remove_tree(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "could not remove " << path;
    }
}

// The process's log, in a data folder of its own that lives as long as the process.
class LogEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        folder = make_temp_folder();
        open_log(folder);
    }
    void TearDown() override { remove_tree(folder); }

    static inline std::string folder;
};

[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::string log_path() {
    return LogEnvironment::folder + "/log.txt";
}

uint64_t log_size() {
    struct stat info;
    return ::stat(log_path().c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

}  // namespace

TempFolder::TempFolder() : m_text(make_temp_folder()) {}

TempFolder::~TempFolder() {
    if (!m_text.empty()) {
        remove_tree(m_text);
    }
}

void make_folder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
}

void write_file(const std::string& path, std::string_view bytes) {
    make_folder(std::filesystem::path(path).parent_path().string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

void make_sparse_file(const std::string& path, uint64_t size) {
    write_file(path, "");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
    ::close(fd);
}

void set_modified(const std::string& path, int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void make_link(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

void make_fifo(const std::string& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

std::unique_ptr<State> make_state(const std::string& data_folder,
                                  std::vector<std::string> folders) {
    auto [sender, receiver] = NewFileChannel::make();
    auto state = std::make_unique<State>(data_folder, std::move(sender));
    state->settings.folders = std::move(folders);
    return state;
}

LogMark::LogMark() : m_offset(log_size()) {}

std::vector<std::string> LogMark::messages_since() const {
    std::ifstream in(log_path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_offset));
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
        // Each line is "HH:MM:SS UTC  " and the message.
        const size_t stamp = line.find(" UTC  ");
        messages.push_back(stamp == std::string::npos ? line : line.substr(stamp + 6));
    }
    return messages;
}

}  // namespace cartola::testing
