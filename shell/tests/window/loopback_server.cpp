/*
 * Answers HTTP requests one at a time on a background thread that runs from construction until the
 * destructor joins it. A target starting with "/report?" is decoded and stored; other targets get
 * the page. The stored reports are shared with the thread that calls reports(), so both sides take
 * m_lock.
 */
#include "loopback_server.h"

#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace cartola::testing {
namespace {

std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "%41" becomes "A"; a '%' with fewer than two characters after it is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

}  // namespace

LoopbackServer::LoopbackServer(std::string page) : m_page(std::move(page)) {
    m_socket = listen_on_loopback(m_port);
    m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    // The flag must be set before the join, which waits for serve() to return; the socket is
    // closed only once that thread has stopped using it.
    m_stopping = true;
    m_thread.join();
    ::close(m_socket);
}

std::string LoopbackServer::address() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> LoopbackServer::reports() const {
    std::lock_guard guard(m_lock);
    return m_reports;
}

void LoopbackServer::serve() {
    for (;;) {
        const int client = accept_until(m_socket, m_stopping);
        if (client < 0) {
            return;
        }
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{client, POLLIN, 0};
            // A client silent for two seconds ends the read, so it cannot hold up the only serving
            // thread.
            if (::poll(&readable, 1, 2000) != 1) {
                break;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        // Without a space, find() gives npos and the + 1 wraps to 0, so an empty request yields an
        // empty target and gets the page.
        const size_t start = request.find(' ') + 1;
        const std::string target = request.substr(start, request.find(' ', start) - start);
        std::string body = "ok";
        std::string type = "text/plain";
        if (target.starts_with("/report?")) {
            std::lock_guard guard(m_lock);
            // "/report?" is 8 characters, so "/report?a%20b" is stored as "a b".
            m_reports.push_back(percent_decode(target.substr(8)));
        } else {
            body = m_page;
            type = "text/html";
        }
        send_all(client, "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                             "\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
        ::close(client);
    }
}

}  // namespace cartola::testing
