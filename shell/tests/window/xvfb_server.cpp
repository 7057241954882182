/*
 * Runs Xvfb as a child process for the object's lifetime: the constructor blocks until the child
 * reports its display number through a pipe, and the destructor terminates and reaps it.
 */
#include "xvfb_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "shell_process.h"

namespace cartola::testing {

XvfbServer::XvfbServer() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(pipe_fds[0]);
        // The descriptor stays open across exec, so its number can be passed as text.
        const std::string fd = std::to_string(pipe_fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
                 "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // Xvfb writes the display number it chose once it accepts connections.
    const std::string number = read_first_line(pipe_fds[0]);
    ::close(pipe_fds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    m_display = ":" + number;
}

XvfbServer::~XvfbServer() {
    // kill with -1 would signal every process it may reach.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace cartola::testing
