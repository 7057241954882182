/*
 * Copies the built program into a folder, starts it there as a child process on a chosen display,
 * and follows that child to its end. The environment is prepared as owned texts plus a pointer
 * array before the fork, and the child hands it to exec. While a ShellProcess lives, running() is
 * what collects the child's exit without blocking; it stores the result in m_status, which
 * wait_for_exit returns and the destructor relies on before it kills.
 */
#include "shell_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef CARTOLA_PROGRAM_DIR
#error "CARTOLA_PROGRAM_DIR must name the built program folder"
#endif

namespace cartola::testing {

ProgramFolder::ProgramFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern needs a writable buffer and
    // holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "cartola-window-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_root = pattern;
    copy_program();
}

// The caller keeps ownership of this folder: with m_owned false the destructor leaves it and its
// contents in place.
ProgramFolder::ProgramFolder(const std::filesystem::path& inside) : m_root(inside), m_owned(false) {
    copy_program();
}

void ProgramFolder::copy_program() {
    // The program folder's own contents only: not a data folder a developer's run left there.
    for (const auto& entry : std::filesystem::directory_iterator(CARTOLA_PROGRAM_DIR)) {
        if (entry.path().filename() == "Cartola data") {
            continue;
        }
        std::filesystem::copy(entry.path(), m_root / entry.path().filename(),
                              std::filesystem::copy_options::recursive);
    }
}

ProgramFolder::~ProgramFolder() {
    if (m_owned) {
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes,
                                          const std::vector<std::string>& removed) {
    // Removals come before changes, so a name in both ends up set. The map also keeps one entry
    // per name.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Only the first '=' splits: "A=b=c" becomes name "A" with value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& name : removed) {
        environment.erase(name);
    }
    for (const auto& [key, value] : changes) {
        environment[key] = value;
    }
    std::vector<std::string> texts;
    for (const auto& [key, value] : environment) {
        texts.push_back(key + "=" + value);
    }
    return texts;
}

// The pointers lead into the strings' own buffers, so `texts` must outlive them and stay
// unmodified.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string read_first_line(int fd) {
    std::string line;
    pollfd waiting{fd, POLLIN, 0};
    // Reading single bytes leaves whatever follows the line feed in `fd`. The 20-second wait
    // starts anew for each byte; on timeout, end of file or error the text so far is returned.
    while (::poll(&waiting, 1, 20000) > 0) {
        char c;
        if (::read(fd, &c, 1) != 1 || c == '\n') {
            break;
        }
        line.push_back(c);
    }
    return line;
}

ShellProcess::ShellProcess(const std::filesystem::path& executable, const std::string& display,
                           const std::map<std::string, std::string>& extra_environment) {
    auto changes = extra_environment;
    // emplace keeps a DISPLAY that extra_environment already holds.
    changes.emplace("DISPLAY", display);
    auto texts = environment_with(changes, {"WAYLAND_DISPLAY"});
    auto envp = pointers_to(texts);

    m_pid = ::fork();
    if (m_pid == 0) {
        // The shell's own output would only clutter the test log.
        ::freopen("/dev/null", "w", stdout);
        ::execle(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr), envp.data());
        ::_exit(127);
    }
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
}

ShellProcess::~ShellProcess() {
    if (running()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ShellProcess::running() {
    // A collected pid may be reused by the system, so the stored status answers from then on.
    if (m_status) {
        return false;
    }
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == 0) {
        return true;
    }
    // Exit status 1 is stored as 1, death by SIGKILL as -9.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
}

std::vector<pid_t> ShellProcess::children_named(const std::string& name) const {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid_text = entry.path().filename();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses, so the
        // fields after it are found from the last ')'.
        std::ifstream in(entry.path() / "stat");
        // A process that vanished since the listing yields empty text, which the parenthesis check
        // below skips.
        const std::string stat((std::istreambuf_iterator<char>(in)), {});
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // Zombies keep their /proc entry until collected, so state 'Z' is left out.
        if (parent == m_pid && state != 'Z' && stat.compare(open + 1, name.size(), name) == 0) {
            found.push_back(static_cast<pid_t>(std::stol(pid_text)));
        }
    }
    return found;
}

std::optional<int> ShellProcess::wait_for_exit(std::chrono::milliseconds deadline) {
    // The result can be ignored: running() fills m_status once the child ends, and after a timeout
    // it is still empty.
    eventually([&] { return !running(); }, deadline);
    return m_status;
}

}  // namespace cartola::testing
