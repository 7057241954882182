#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace cartola::testing {
namespace fs = std::filesystem;

namespace {

std::string make_temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "cartola-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder: " +
                                 std::string(std::strerror(errno)));
    }
    return pattern;
}

// rm walks a tree by descriptors, so it reaches folders whose full paths are past PATH_MAX.
// It is spawned rather than forked by hand: tests may still have threads running, and the
// child must not touch their locks before it execs.
void remove_with_rm(const fs::path& path) {
    const char* const arguments[] = {"rm", "-rf", "--", path.c_str(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, "rm", nullptr, nullptr, const_cast<char* const*>(arguments),
                       environ) != 0) {
        return;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// The standard library removes by full paths, which the system refuses past PATH_MAX; what it
// could not remove goes to rm. Whatever is still there afterwards fails the test.
void remove_tree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) {
        remove_with_rm(path);
    }
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
        ADD_FAILURE() << "could not remove " << path.string();
    }
}

}  // namespace

TempFolder::TempFolder() : m_path(make_temp_folder()), m_text(m_path.string()) {}

TempFolder::~TempFolder() {
    remove_tree(m_path);
}

}  // namespace cartola::testing
