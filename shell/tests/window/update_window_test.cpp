#include <signal.h>

#include <algorithm>

#include "builds/build_list.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/test_site.h"
#include "window_fixture.h"

#ifndef CARTOLA_TEST_COPY
#error "CARTOLA_TEST_COPY must name the test copy of the program"
#endif

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

// The program as the page drives it: with "updateCheck" on, the page looks for a newer build
// three seconds after it starts, has the shell download it, switches to it at a quiet moment
// and reloads. The site runs in this test; the test copy of the program is pointed at it.
class UpdateWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        fs::copy_file(CARTOLA_TEST_COPY, m_program->executable(),
                      fs::copy_options::overwrite_existing);
        fs::create_directories(m_program->data_folder());
        write_file(m_program->data_folder() / "settings.json",
                   R"({"folders": [], "updateCheck": true})");
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> found;
        for (const auto& line : log_lines()) {
            found.push_back(message_of(line));
        }
        return found;
    }

    // A newer build on the site whose page differs from the embedded one, as do the given
    // recipes (each served as the gzip file of its new content).
    std::string publish_newer(const std::vector<std::string>& changed_recipes = {}) {
        const fs::path dist = CARTOLA_DIST_DIR;
        auto published = parse_build_list(read_text(dist / "version.json"));
        EXPECT_TRUE(published);
        const std::string newer_page =
            read_text(dist / "index.html") + "\n<!-- the newer build -->\n";
        published->built = kNewerBuilt;
        published->files["index.html"] = page_file_sha1("index.html", newer_page);
        m_site.put("/index.html", newer_page);
        for (const auto& path : changed_recipes) {
            const std::string recipe = gzip("{\"changed\": \"" + path + "\"}");
            published->files[path] = page_file_sha1(path, recipe);
            m_site.put("/" + path, recipe);
        }
        m_site.put("/version.json", serialise_build_list(*published));
        return newer_page;
    }

    std::map<std::string, std::string> site_environment() const {
        return {
            {"CARTOLA_TEST_UPDATE_SITE", m_site.origin()},
            {"CARTOLA_TEST_UPDATE_AUTHORITY", m_site.authority_file().string()},
            // Set but empty, so that no proxy of the machine's own comes between.
            {"ALL_PROXY", ""},
            {"all_proxy", ""},
            {"HTTPS_PROXY", ""},
            {"https_proxy", ""},
            {"HTTP_PROXY", ""},
            {"http_proxy", ""},
        };
    }

    static constexpr const char* kNewerBuilt = "2999-01-01T00:00:00.000Z";
    TempFolder m_folder;
    TestSite m_site{m_folder / "site"};
};

TEST_F(UpdateWindowTest, ThePageDownloadsANewerBuildAndSwitchesToItAtAQuietMoment) {
    const std::string newer_page = publish_newer();
    const fs::path key_log = m_folder / "tls-keys.txt";
    auto environment = site_environment();
    // The client must not hand its TLS secrets to a file the environment names.
    environment["SSLKEYLOGFILE"] = key_log.string();
    auto shell = start(environment);
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(wait_for_log_line(std::string("now using the build of ") + kNewerBuilt, 120s))
        << ::testing::PrintToString(messages());
    // The reloaded page starts again, now from the downloaded build.
    ASSERT_TRUE(eventually(
        [&] {
            const auto all = messages();
            const auto switched = std::find(all.begin(), all.end(),
                                            std::string("now using the build of ") + kNewerBuilt);
            return std::find(switched, all.end(), "page: page started") != all.end();
        },
        60s))
        << ::testing::PrintToString(messages());
    EXPECT_EQ(close_and_wait(*shell), 0);

    const auto all = messages();
    const auto position = [&](const std::string& message) {
        return std::find(all.begin(), all.end(), message) - all.begin();
    };
    const auto started =
        position(std::string("update to the build of ") + kNewerBuilt + " started");
    const auto downloaded = position("update downloaded: 1 file(s), waiting for a quiet moment");
    const auto switched = position(std::string("now using the build of ") + kNewerBuilt);
    EXPECT_LT(started, downloaded);
    EXPECT_LT(downloaded, switched);
    EXPECT_LT(switched, static_cast<long>(all.size()));

    // Only the page differed from the embedded build, so only the page was fetched.
    EXPECT_EQ(m_site.requested(),
              (std::vector<std::string>{"/version.json", "/version.json", "/index.html"}));
    EXPECT_EQ(read_text(m_program->data_folder() / "web" / "index.html"), newer_page);
    EXPECT_FALSE(fs::exists(m_program->data_folder() / "web-next"));
    EXPECT_EQ(read_text(key_log).find("CLIENT_"), std::string::npos);
}

TEST_F(UpdateWindowTest, AProgramKilledMidDownloadStartsAgainWithTheEmbeddedBuild) {
    const std::string recipe = "recipes/snes/FFFFFFF0.json.gz";
    publish_newer({recipe});
    // The page is written first; the recipe after it never arrives.
    m_site.hold("/" + recipe);
    {
        auto shell = start(site_environment());
        ASSERT_TRUE(wait_for_window(*shell));
        ASSERT_TRUE(eventually(
            [&] {
                const auto asked = m_site.requested();
                return std::find(asked.begin(), asked.end(), "/" + recipe) != asked.end();
            },
            120s));
        ::kill(shell->pid(), SIGKILL);
        ASSERT_EQ(shell->wait_for_exit(30s), -SIGKILL);
    }
    const fs::path next = m_program->data_folder() / "web-next";
    EXPECT_TRUE(fs::exists(next / "index.html"));
    EXPECT_FALSE(fs::exists(next / "version.json"));

    // The next run finds no whole staged build: it clears the remains and shows the embedded
    // build. With the site's list gone, no new download starts.
    m_site.release();
    m_site.answer("/version.json", HttpReply::with_status(404));
    auto shell = start(site_environment());
    ASSERT_TRUE(wait_for_window(*shell));
    // Each start moves the last run's log to "log-old.txt": "log.txt" is this run's.
    ASSERT_TRUE(eventually(
        [&] {
            const auto now = messages();
            return std::find(now.begin(), now.end(), "page: page started") != now.end();
        },
        60s));
    EXPECT_EQ(close_and_wait(*shell), 0);
    const auto second_run = messages();
    EXPECT_NE(std::find(second_run.begin(), second_run.end(), "page built " + embedded_built()),
              second_run.end())
        << ::testing::PrintToString(second_run);
    EXPECT_FALSE(fs::exists(next));
    EXPECT_FALSE(fs::exists(m_program->data_folder() / "web"));
}

}  // namespace
}  // namespace cartola::testing
