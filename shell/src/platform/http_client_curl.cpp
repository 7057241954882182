#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "platform/http_client.h"

namespace cartola::platform {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

constexpr long kMostRedirects = 10;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    CurlText owned(text);
    return std::string(text);
}

// The proxy address curl should use for `value`, or nothing when it is not one.
std::optional<std::string> parse_proxy(std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    // A proxy written without a scheme is an HTTP proxy, as curl and most tools read it.
    std::string text(value);
    if (text.find("://") == std::string::npos) {
        text = "http://" + text;
    }
    CurlUrl url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                    CURLUE_OK) {
        return std::nullopt;
    }
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    const auto host = url_part(url.get(), CURLUPART_HOST);
    static constexpr std::array<std::string_view, 6> kSchemes{"http",    "https",  "socks4",
                                                              "socks4a", "socks5", "socks5h"};
    if (!scheme || !host || host->empty() ||
        std::find(kSchemes.begin(), kSchemes.end(), *scheme) == kSchemes.end()) {
        return std::nullopt;
    }
    return text;
}

// Whether the address's host lies in the reserved domain "invalid", which never resolves. The
// program's default update site is such a name, so that a build without a site of its own
// contacts no one; asking the system's resolver anyway would still send the name to whatever
// name server the machine uses.
bool names_invalid_host(const std::string& url, std::string& host_out) {
    CurlUrl parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    if (!host) {
        return false;
    }
    std::string name = *host;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (name.ends_with('.')) {
        name.pop_back();
    }
    host_out = *host;
    return name == "invalid" || name.ends_with(".invalid");
}

size_t append_body(char* data, size_t size, size_t count, void* body) {
    try {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    } catch (const std::bad_alloc&) {
        return 0;  // curl ends the transfer with a write error
    }
}

// curl turns on the writing of TLS session secrets to the file named by SSLKEYLOGFILE when
// that variable is set. The client takes no setting of its own from the environment, and
// certainly not one that discloses its sessions, so the hook is removed again from every TLS
// context curl makes.
CURLcode drop_key_log(CURL*, void* ssl_context, void*) {
    SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(ssl_context), nullptr);
    return CURLE_OK;
}

Result<> global_setup() {
    static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (status != CURLE_OK) {
        return fail(std::string("TLS: ") + curl_easy_strerror(status));
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
        return fail("TLS: this libcurl was built without TLS");
    }
    return {};
}

// The root certificates must be readable now; otherwise every request would fail later with
// the same complaint, so the failure belongs to setting up TLS.
Result<> check_root_certificates(const std::filesystem::path& ca_file) {
    std::filesystem::path store = ca_file;
    if (store.empty()) {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info->cainfo != nullptr) {
            store = info->cainfo;
        } else if (info->capath != nullptr) {
            store = info->capath;
        } else {
            return {};
        }
    }
    UniqueFd fd(::open(store.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return fail("TLS: " + store.string() + ": " + errno_text(errno));
    }
    return {};
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::string proxy_from_environment(const EnvironmentLookup& lookup) {
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        if (auto value = lookup(name)) {
            if (auto proxy = parse_proxy(*value)) {
                return *proxy;
            }
        }
    }
    return {};
}

class HttpAgent::Client {
  public:
    Client(const HttpAgentOptions& options, std::string proxy)
        : m_options(options), m_proxy(std::move(proxy)) {}

    Result<std::string> get(const std::string& url) {
        if (std::string host; names_invalid_host(url, host)) {
            // The same words as curl's own for a name that does not resolve.
            return fail("Could not resolve host: " + host);
        }
        CurlHandle handle = take_handle();
        if (!handle) {
            return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        }
        auto body = perform(handle.get(), url);
        give_back(std::move(handle));
        return body;
    }

  private:
    Result<std::string> perform(CURL* curl, const std::string& url) {
        // A reset clears the options of the last request but keeps its open connections.
        curl_easy_reset(curl);
        std::string body;
        std::array<char, CURL_ERROR_SIZE> error{};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMostRedirects);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, m_options.user_agent.c_str());
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.deadline.count()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        // Set explicitly, even when empty: curl reads the proxy variables (and NO_PROXY) of
        // the environment itself whenever these are left unset, by rules of its own.
        curl_easy_setopt(curl, CURLOPT_PROXY, m_proxy.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_options.ca_file.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.ca_file.c_str());
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, drop_key_log);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error.data());

        const CURLcode status = curl_easy_perform(curl);
        if (status == CURLE_OK) {
            return body;
        }
        if (status == CURLE_HTTP_RETURNED_ERROR) {
            return fail(status_text(curl, url));
        }
        return fail(error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(status));
    }

    static std::string status_text(CURL* curl, const std::string& asked) {
        long code = 0;
        long redirects = 0;
        const char* answered = nullptr;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &answered);
        std::string text = std::string(answered != nullptr ? answered : asked.c_str()) +
                           ": status code " + std::to_string(code);
        if (redirects > 0) {
            text += " (redirected from " + asked + ")";
        }
        return text;
    }

    CurlHandle take_handle() {
        {
            std::lock_guard guard(m_lock);
            if (!m_idle.empty()) {
                CurlHandle handle = std::move(m_idle.back());
                m_idle.pop_back();
                return handle;
            }
        }
        return CurlHandle(curl_easy_init());
    }

    void give_back(CurlHandle handle) {
        std::lock_guard guard(m_lock);
        m_idle.push_back(std::move(handle));
    }

    const HttpAgentOptions& m_options;
    const std::string m_proxy;
    std::mutex m_lock;
    // Handles between requests, each with the connections it keeps open.
    std::vector<CurlHandle> m_idle;
};

HttpAgent::HttpAgent(HttpAgentOptions options) : m_options(std::move(options)) {}

HttpAgent::~HttpAgent() = default;

Result<std::string> HttpAgent::get(const std::string& url) {
    std::call_once(m_setup_once, [this] {
        auto ready = global_setup();
        if (ready) {
            ready = check_root_certificates(m_options.ca_file);
        }
        if (!ready) {
            m_setup_failure = ready.error();
            return;
        }
        m_client = std::make_unique<Client>(m_options, proxy_from_environment(process_environment));
    });
    if (!m_client) {
        return std::unexpected(m_setup_failure);
    }
    return m_client->get(url);
}

}  // namespace cartola::platform
