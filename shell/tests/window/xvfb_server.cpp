#include "xvfb_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace cartola::testing {

XvfbServer::XvfbServer() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(pipe_fds[0]);
        const std::string fd = std::to_string(pipe_fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
                 "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // Xvfb writes the display number it chose once it accepts connections.
    std::string number;
    pollfd waiting{pipe_fds[0], POLLIN, 0};
    while (::poll(&waiting, 1, 20000) > 0) {
        char c;
        if (::read(pipe_fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    ::close(pipe_fds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    m_display = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace cartola::testing
