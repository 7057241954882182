#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cartola::testing {

// A copy of the built program folder in a fresh temporary folder, removed afterwards.
class ProgramFolder {
  public:
    ProgramFolder();
    explicit ProgramFolder(const std::filesystem::path& inside);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path executable() const { return m_root / "cartola"; }
    std::filesystem::path data_folder() const { return m_root / "Cartola data"; }

  private:
    void copy_program();
    std::filesystem::path m_root;
    bool m_owned = true;
};

// The test process's environment as "NAME=value" texts, without the `removed` variables and
// with `changes` set.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes,
                                          const std::vector<std::string>& removed = {});
// Pointers to the texts, ended by a null pointer, as exec takes them.
std::vector<char*> pointers_to(std::vector<std::string>& texts);
// The first line a child writes to `fd`, without its line feed; empty if none came within 20
// seconds.
std::string read_first_line(int fd);

// One run of the shell. The process is killed if the test ends while it still runs.
class ShellProcess {
  public:
    ShellProcess(const std::filesystem::path& executable, const std::string& display,
                 const std::map<std::string, std::string>& extra_environment = {});
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit status once the process ended within `deadline`; nothing if it did not, or
    // -signal when a signal ended it.
    std::optional<int> wait_for_exit(std::chrono::milliseconds deadline);
    bool running();
    // The running child processes whose command name (as /proc shows it, cut at 15
    // characters) begins with `name`.
    std::vector<pid_t> children_named(const std::string& name) const;

  private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Polls until `condition` holds or `deadline` passes; gives whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

}  // namespace cartola::testing
