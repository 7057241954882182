#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace cartola::platform {

struct HttpAgentOptions {
    // Sent as the "User-Agent" header of every request.
    std::string user_agent;
    // The root certificates to trust. Empty means the system's own store, which is what the
    // program uses; tests name the certificate authority they made for themselves.
    std::filesystem::path ca_file;
    // Each request must end within this time from its start.
    std::chrono::milliseconds deadline = std::chrono::seconds(60);
};

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy from the first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY and
// http_proxy that is set and parses as a proxy address ("host:port" or "scheme://host[:port]"
// with scheme http, https, socks4, socks4a, socks5 or socks5h); empty when none does, which
// means requests go direct.
std::string proxy_from_environment(const EnvironmentLookup& lookup);

// The process environment, for proxy_from_environment.
std::optional<std::string> process_environment(const char* name);

// An HTTPS client for GET requests. It is set up on its first request, from whichever thread
// makes it, and kept for its whole life; a failure to set it up is kept too and becomes the
// answer of every request. Requests may run on several threads at once; connections are kept
// open and reused between them. Only HTTPS is spoken, redirects included, and certificates are
// always verified.
class HttpAgent {
  public:
    explicit HttpAgent(HttpAgentOptions options);
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // The whole body of the answer to a GET of `url`, decoded when it came gzip-encoded. A
    // status of 400 or more gives "URL: status code N", followed by " (redirected from URL)"
    // when a redirect was followed; other failures give the client's own description.
    [[nodiscard]] Result<std::string> get(const std::string& url);

    class Client;

  private:
    const HttpAgentOptions m_options;
    std::once_flag m_setup_once;
    // After the setup: the client, or the failure that every request gives.
    std::unique_ptr<Client> m_client;
    Error m_setup_failure;
};

}  // namespace cartola::platform
