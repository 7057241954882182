#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_tls.h"

namespace cartola::testing {

struct HttpRequest {
    std::string method;
    std::string target;  // the path and query as sent, such as "/version.json"
    std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpReply {
    using Headers = std::vector<std::pair<std::string, std::string>>;

    static HttpReply ok(std::string body, Headers headers = {}) {
        return HttpReply{200, std::move(headers), std::move(body), false};
    }
    static HttpReply with_status(int status, Headers headers = {}) {
        return HttpReply{status, std::move(headers), "status " + std::to_string(status), false};
    }
    // The server reads the request and then never answers, until it is destroyed.
    static HttpReply silence() { return HttpReply{0, {}, {}, true}; }

    int status = 200;
    Headers headers;
    std::string body;
    bool hang = false;
};

// An HTTPS/1.1 server on 127.0.0.1 with a certificate of a test authority. Each connection has
// a thread of its own and may carry many requests one after another. Every request is recorded
// before the handler answers it.
class HttpsServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    HttpsServer(const CertificateFiles& certificate, Handler handler);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return m_port; }
    std::string origin() const;  // "https://127.0.0.1:PORT"
    std::vector<HttpRequest> requests() const;
    // How many TCP connections were accepted.
    size_t connections() const;

  private:
    struct Tls;
    void accept_loop();
    void serve(int fd);

    Handler m_handler;
    std::unique_ptr<Tls> m_tls;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    std::condition_variable m_stopped;
    std::vector<HttpRequest> m_requests;
    std::vector<int> m_open;
    size_t m_connections = 0;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

// An HTTP proxy on 127.0.0.1 that understands CONNECT only, and connects only to 127.0.0.1.
// It records the target of every CONNECT it was asked for.
class ConnectProxy {
  public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return m_port; }
    std::vector<std::string> targets() const;

  private:
    void accept_loop();
    void relay(int client);

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_targets;
    std::vector<int> m_open;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

}  // namespace cartola::testing
