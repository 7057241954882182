/*
 * Runs a small TLS web server and a CONNECT proxy on loopback ports. In both, an acceptor thread
 * gives each connection a thread of its own, which reads a request head with parse_request and
 * then either answers through the handler or carries bytes between two sockets. The threads share
 * their records and the list of open sockets under m_lock. Teardown depends on order: the acceptor
 * is joined first, then stop_all shuts the open sockets down and joins the connection threads, and
 * the listening socket is closed last.
 */
#include "support/https_server.h"

#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace cartola::testing {
namespace {

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

std::string lower(std::string text) {
    // tolower is undefined for negative values, so each char passes through unsigned char first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

HttpRequest parse_request(const std::string& head) {
    HttpRequest request;
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const size_t space = first.find(' ');
    request.method = first.substr(0, space);
    // For "GET /version.json HTTP/1.1" the spaces are at 3 and 17, so the target is the 13
    // characters from position 4.
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    while (line_end != std::string::npos && line_end + 2 < head.size()) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end - start);
        const size_t colon = line.find(':');
        // line_end has already moved on, so skipping a line without a colon cannot loop forever.
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A header that is repeated, in whatever case, keeps its last value.
        request.headers[lower(line.substr(0, colon))] = value;
    }
    return request;
}

// Closes the sockets still open and joins their threads.
void stop_all(std::mutex& lock, std::vector<int>& open, std::vector<std::thread>& threads) {
    {
        // The lock must be given up before the joins, because each thread takes it in forget
        // before it ends. shutdown ends a blocked read or poll but leaves the descriptor valid
        // until its own thread closes it.
        std::lock_guard guard(lock);
        for (const int fd : open) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

// Removing and closing under one lock keeps stop_all from shutting down a number that the system
// has since given to another socket.
void forget(std::mutex& lock, std::vector<int>& open, int fd) {
    std::lock_guard guard(lock);
    open.erase(std::remove(open.begin(), open.end(), fd), open.end());
    ::close(fd);
}

}  // namespace

// Frees the context also when the HttpsServer constructor throws, since m_tls is built by then; a
// null context is ignored.
struct HttpsServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

HttpsServer::HttpsServer(const CertificateFiles& certificate, Handler handler)
    : m_handler(std::move(handler)), m_tls(std::make_unique<Tls>()) {
    // OpenSSL writes to the socket with write(), so an answer to a client that has gone away
    // (a program the test killed) would end the test process with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    m_tls->context = SSL_CTX_new(TLS_server_method());
    if (m_tls->context == nullptr ||
        SSL_CTX_use_certificate_file(m_tls->context, certificate.certificate.c_str(),
                                     SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls->context, certificate.key.c_str(), SSL_FILETYPE_PEM) !=
            1) {
        throw std::runtime_error("cannot set up the test server's TLS");
    }
    // m_port is filled in before the acceptor starts, and a failure up to here throws while there
    // is no thread to join.
    m_socket = listen_on_loopback(m_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
    m_stopping = true;
    m_stopped.notify_all();
    // After this join no new client is added, so stop_all can walk m_threads without the lock.
    m_acceptor.join();
    stop_all(m_lock, m_open, m_threads);
    ::close(m_socket);
}

std::string HttpsServer::origin() const {
    return "https://127.0.0.1:" + std::to_string(m_port);
}

std::vector<HttpRequest> HttpsServer::requests() const {
    std::lock_guard guard(m_lock);
    return m_requests;
}

size_t HttpsServer::connections() const {
    std::lock_guard guard(m_lock);
    return m_connections;
}

void HttpsServer::accept_loop() {
    for (;;) {
        const int client = accept_until(m_socket, m_stopping);
        if (client < 0) {
            return;
        }
        std::lock_guard guard(m_lock);
        ++m_connections;
        // The socket is listed before its thread starts, so forget finds it. The thread object
        // stays in m_threads after serve returns, until the destructor joins it.
        m_open.push_back(client);
        m_threads.emplace_back([this, client] { serve(client); });
    }
}

void HttpsServer::serve(int fd) {
    SSL* ssl = SSL_new(m_tls->context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        // Bytes read past one head stay here for the next request on the connection.
        std::string buffer;
        char chunk[16 * 1024];
        for (;;) {
            size_t head_end;
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n <= 0) {
                    goto done;
                }
                buffer.append(chunk, static_cast<size_t>(n));
            }
            HttpRequest request = parse_request(buffer.substr(0, head_end));
            buffer.erase(0, head_end + 4);
            {
                // The lock is released before the handler runs, so a handler may call requests().
                // Handlers for different connections can run at the same time.
                std::lock_guard guard(m_lock);
                m_requests.push_back(request);
            }
            const HttpReply reply = m_handler(request);
            if (reply.hang) {
                std::unique_lock guard(m_lock);
                m_stopped.wait(guard, [this] { return m_stopping.load(); });
                break;
            }
            std::string out =
                "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            for (const auto& [name, value] : reply.headers) {
                out += name + ": " + value + "\r\n";
            }
            out += "\r\n";
            out += reply.body;
            size_t sent = 0;
            // The 1 MiB cap keeps each length within int: 2,621,440 bytes go out as 1,048,576
            // twice and then 524,288.
            while (sent < out.size()) {
                const int n =
                    SSL_write(ssl, out.data() + sent,
                              static_cast<int>(std::min<size_t>(out.size() - sent, 1 << 20)));
                if (n <= 0) {
                    goto done;
                }
                sent += static_cast<size_t>(n);
            }
        }
    }
done:
    // The closing TLS message needs the socket, so forget closes it last; SSL_free leaves a
    // descriptor given through SSL_set_fd open.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    forget(m_lock, m_open, fd);
}

ConnectProxy::ConnectProxy() {
    m_socket = listen_on_loopback(m_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    m_stopping = true;
    m_acceptor.join();
    stop_all(m_lock, m_open, m_threads);
    ::close(m_socket);
}

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard guard(m_lock);
    return m_targets;
}

void ConnectProxy::accept_loop() {
    for (;;) {
        const int client = accept_until(m_socket, m_stopping);
        if (client < 0) {
            return;
        }
        std::lock_guard guard(m_lock);
        m_open.push_back(client);
        m_threads.emplace_back([this, client] { relay(client); });
    }
}

void ConnectProxy::relay(int client) {
    std::string head;
    char chunk[16 * 1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) {
            forget(m_lock, m_open, client);
            return;
        }
        head.append(chunk, static_cast<size_t>(n));
    }
    const HttpRequest request = parse_request(head.substr(0, head.find("\r\n\r\n")));
    {
        std::lock_guard guard(m_lock);
        // Recorded with its method and before the check below, so refused requests show up too, as
        // in "CONNECT example.com:443".
        m_targets.push_back(request.method + " " + request.target);
    }
    const size_t colon = request.target.rfind(':');
    const bool loopback = request.method == "CONNECT" && colon != std::string::npos &&
                          request.target.substr(0, colon) == "127.0.0.1";
    int server = -1;
    if (loopback) {
        server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port =
            htons(static_cast<uint16_t>(std::stoi(request.target.substr(colon + 1))));
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(server);
            server = -1;
        }
    }
    if (server < 0) {
        send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        forget(m_lock, m_open, client);
        return;
    }
    {
        std::lock_guard guard(m_lock);
        m_open.push_back(server);
    }
    send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    for (bool open = true; open;) {
        // There is no timeout: the wait ends when an end has data, closes or is shut down by
        // stop_all.
        if (::poll(ends, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2 && open; ++i) {
            if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            // One recv for each report from poll does not block. Zero or an error from one end
            // stops the relay in both directions.
            const ssize_t n = ::recv(ends[i].fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            send_all(ends[1 - i].fd, std::string(chunk, static_cast<size_t>(n)));
        }
    }
    forget(m_lock, m_open, server);
    forget(m_lock, m_open, client);
}

}  // namespace cartola::testing
