/*
 * Runs HttpAgent against a TestSite that serves HTTPS on the loopback address, and compares what
 * get() returns with an expected body or error text. Most tests follow one order: register the
 * site's answers, build an agent, request, then read what the server recorded, since the record
 * shows whether a request was sent at all. The fixture owns the site and its certificate files,
 * and keeps proxy variables out of the process environment, which all tests share. Proxy selection
 * is also checked on its own, through a lookup function that reads a table instead of the
 * environment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/http_client.h"
#include "support/https_server.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/test_site.h"

namespace cartola::testing {
namespace {

using namespace std::chrono_literals;
using platform::HttpAgent;
using platform::HttpAgentOptions;

// Both spellings of each name are listed because environment names are case-sensitive on POSIX.
// NO_PROXY is not among them, so a test that sets it has to unset it itself.
constexpr const char* kProxyVariables[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                           "https_proxy", "HTTP_PROXY", "http_proxy"};

// Each test starts with no proxy in the environment, whatever the machine's own settings, and
// leaves none behind.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override { clear_proxies(); }
    void TearDown() override { clear_proxies(); }
    static void clear_proxies() {
        for (const char* name : kProxyVariables) {
            ::unsetenv(name);
        }
    }

    // Builds a fresh agent that accepts certificates issued by the site's own authority. The 60s
    // default leaves ordinary requests ample time; a test about deadlines passes a short one.
    std::unique_ptr<HttpAgent> agent(std::chrono::milliseconds deadline = 60s) {
        return std::make_unique<HttpAgent>(HttpAgentOptions{.user_agent = "Cartola-desktop/0.1.0",
                                                            .ca_file = m_site.authority_file(),
                                                            .deadline = deadline});
    }

    // The order of these two matters: m_site is built from a path inside m_folder, so the folder
    // must be constructed first. Destruction runs in reverse, so the site is gone before the
    // folder holding its files.
    TempFolder m_folder;
    TestSite m_site{m_folder / "site"};
};

TEST_F(HttpClientTest, GetsTheBodyWithTheUserAgentAndAsksForGzip) {
    m_site.put("/page", "hello");
    const std::string plain(100000, 'p');
    // The body is sent compressed, so the later comparison with the plain text holds only if the
    // agent unpacks it.
    m_site.answer("/zipped", HttpReply::ok(gzip(plain), {{"Content-Encoding", "gzip"}}));
    auto client = agent();
    EXPECT_EQ(client->get(m_site.origin() + "/page"), "hello");
    EXPECT_EQ(client->get(m_site.origin() + "/zipped"), plain);
    const auto requests = m_site.server().requests();
    // An ASSERT, because the lines below index into the list and must not run when it is empty.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Cartola-desktop/0.1.0");
    EXPECT_EQ(requests[0].headers.at("accept-encoding"), "gzip");
    // Requests one after another share one connection.
    EXPECT_EQ(m_site.server().connections(), 1u);
}

TEST_F(HttpClientTest, StatusErrorsNameTheAnsweringAndTheFirstAddress) {
    const std::string origin = m_site.origin();
    // /missing has no answer registered, so this redirect ends in a 404. The error then names the
    // address that answered first and the requested one in brackets, while a direct request for
    // /missing has no bracketed part.
    m_site.answer("/old", HttpReply::with_status(302, {{"Location", "/missing"}}));
    m_site.answer("/moved", HttpReply::with_status(301, {{"Location", "/page"}}));
    m_site.put("/page", "moved here");
    auto client = agent();
    EXPECT_EQ(client->get(origin + "/missing").error().text, origin + "/missing: status code 404");
    EXPECT_EQ(client->get(origin + "/old").error().text,
              origin + "/missing: status code 404 (redirected from " + origin + "/old)");
    EXPECT_EQ(client->get(origin + "/moved"), "moved here");
}

TEST_F(HttpClientTest, SpeaksHttpsOnlyEvenAfterARedirect) {
    // Nothing needs to listen on port 1: the scheme has to be turned down before a connection is
    // tried. A connection attempt would fail with a different text than "not supported".
    m_site.answer("/to-plain", HttpReply::with_status(302, {{"Location", "http://127.0.0.1:1/x"}}));
    auto client = agent();
    // Uses the port of the running server, so an unreachable port cannot be the reason for the
    // failure.
    auto plain = client->get("http://127.0.0.1:" + std::to_string(m_site.server().port()) + "/");
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().text.find("not supported"), std::string::npos) << plain.error().text;
    auto redirected = client->get(m_site.origin() + "/to-plain");
    ASSERT_FALSE(redirected);
    EXPECT_NE(redirected.error().text.find("not supported"), std::string::npos)
        << redirected.error().text;
}

TEST_F(HttpClientTest, AHostInTheReservedInvalidDomainIsNeverLookedUp) {
    auto client = agent();
    // The three forms are a normal name, one in mixed case with the trailing root dot, and the
    // bare top-level name. The message must repeat the host exactly as written, including its case
    // and dot.
    for (const std::string host :
         {"updates.cartola.invalid", "UPDATES.Cartola.INVALID.", "invalid"}) {
        auto body = client->get("https://" + host + "/version.json");
        ASSERT_FALSE(body) << host;
        EXPECT_EQ(body.error().text, "Could not resolve host: " + host);
    }
}

TEST_F(HttpClientTest, ARequestEndsAtItsDeadlineWhenTheServerStopsAnswering) {
    m_site.answer("/silent", HttpReply::silence());
    auto client = agent(500ms);
    const auto start = std::chrono::steady_clock::now();
    auto body = client->get(m_site.origin() + "/silent");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().text.find("timed out"), std::string::npos) << body.error().text;
    // A loose upper bound: far above the 500ms deadline to allow for a slow machine, yet well
    // below the 60s default, so it fails if the passed deadline is ignored.
    EXPECT_LT(took, 20s);
}

TEST_F(HttpClientTest, ACertificateFromAnotherAuthorityIsRefused) {
    // This authority is not in the agent's ca_file, so a certificate it issues for the right
    // address must still fail verification.
    TestAuthority stranger(m_folder / "stranger", "stranger");
    HttpsServer impostor(stranger.issue_for_loopback("impostor"),
                         [](const HttpRequest&) { return HttpReply::ok("secret"); });
    auto body = agent()->get(impostor.origin() + "/");
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().text.find("certificate"), std::string::npos) << body.error().text;
    // The handshake has to fail before any request is sent, so the server's handler never sees
    // one.
    EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(HttpClientTest, AFailureToSetUpTlsIsTheAnswerOfEveryRequest) {
    m_site.put("/page", "hello");
    // Constructing the agent with a missing authority file does not throw; the error appears as
    // the result of get().
    HttpAgent broken(HttpAgentOptions{.user_agent = "x", .ca_file = m_folder / "no-such.crt"});
    auto first = broken.get(m_site.origin() + "/page");
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().text.starts_with("TLS: ")) << first.error().text;
    EXPECT_NE(first.error().text.find("No such file or directory"), std::string::npos);
    // Even once the file exists: the failure was the agent's, for the rest of its life.
    write_file(m_folder / "no-such.crt", read_text(m_site.authority_file()));
    EXPECT_EQ(broken.get(m_site.origin() + "/page").error().text, first.error().text);
    // Neither request may reach the site, although /page exists there.
    EXPECT_TRUE(m_site.requested().empty());
}

TEST_F(HttpClientTest, TheFirstUsableProxyVariableWins) {
    struct Case {
        std::map<std::string, std::string> variables;
        std::string proxy;
    };
    const Case cases[] = {
        {{}, ""},
        {{{"http_proxy", "127.0.0.1:3128"}}, "http://127.0.0.1:3128"},
        {{{"ALL_PROXY", "socks5h://127.0.0.1:1080"}, {"HTTPS_PROXY", "http://127.0.0.1:1"}},
         "socks5h://127.0.0.1:1080"},
        {{{"all_proxy", "https://proxy.example:443"}, {"HTTPS_PROXY", "http://127.0.0.1:1"}},
         "https://proxy.example:443"},
        // Set but not a proxy address: the next variable is taken.
        {{{"ALL_PROXY", ""},
          {"all_proxy", "ftp://127.0.0.1:21"},
          {"HTTPS_PROXY", "http://[bad"},
          {"https_proxy", "http://127.0.0.1:8080"}},
         "http://127.0.0.1:8080"},
        {{{"HTTP_PROXY", "://"}, {"http_proxy", "http://127.0.0.1:9"}}, "http://127.0.0.1:9"},
        {{{"NO_PROXY", "*"}, {"no_proxy", "*"}}, ""},
    };
    for (const auto& c : cases) {
        // Keeps a variable that is set but empty apart from one that is not set: the first yields
        // an empty string, the second nullopt.
        const auto lookup = [&](const char* name) -> std::optional<std::string> {
            auto found = c.variables.find(name);
            return found != c.variables.end() ? std::optional(found->second) : std::nullopt;
        };
        EXPECT_EQ(platform::proxy_from_environment(lookup), c.proxy)
            << ::testing::PrintToString(c.variables);
    }
}

TEST_F(HttpClientTest, RequestsGoThroughTheProxyOfTheEnvironment) {
    m_site.put("/page", "through the proxy");
    ConnectProxy proxy;
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    ::setenv("ALL_PROXY", "not a proxy address", 1);
    ::setenv("https_proxy", address.c_str(), 1);
    // curl would skip the proxy for this host by the environment's NO_PROXY; the agent reads
    // no such setting.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    auto body = agent()->get(m_site.origin() + "/page");
    ::unsetenv("NO_PROXY");
    EXPECT_EQ(body, "through the proxy");
    // The right body alone would not prove that the proxy was used, since the site is also
    // reachable directly. The proxy's own record does: exactly one CONNECT, to the site's host and
    // port.
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"CONNECT 127.0.0.1:" +
                                                        std::to_string(m_site.server().port())});
}

TEST_F(HttpClientTest, RequestsFromManyThreadsAtOnceAllArrive) {
    for (int i = 0; i < 8; ++i) {
        // Each file has its own letter and length, from 20000 'a' to 20007 'h', so bodies that
        // were swapped or mixed between threads show up in the comparison.
        m_site.put("/file" + std::to_string(i), std::string(20000 + i, static_cast<char>('a' + i)));
    }
    auto client = agent();
    std::vector<std::thread> threads;
    // Starts every slot as a failure, so a thread that never stored a result cannot pass
    // unnoticed.
    std::vector<Result<std::string>> bodies(8, fail("not run"));
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop goes on changing it. The client is
        // shared on purpose, while each thread writes only its own element of bodies, so no lock
        // is needed.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                // Each round overwrites the last, so the final check sees the fifth result.
                bodies[i] = client->get(m_site.origin() + "/file" + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        // Joining comes before reading bodies, and before the objects the threads hold by
        // reference go out of scope.
        thread.join();
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bodies[i], std::string(20000 + i, static_cast<char>('a' + i))) << i;
    }
}

}  // namespace
}  // namespace cartola::testing
