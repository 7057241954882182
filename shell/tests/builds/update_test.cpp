/*
 * Runs check_update and apply_update against a local test site and looks at their results, the
 * requests the site received, the files on disk and the log. The fixture gives the state a current
 * build; a test publishes a list with its files, then calls check() or apply(), which share that
 * state and site address. A download is staged in web-next, where version.json marks the build as
 * whole. switch_to_staged_build refuses a folder without that list, so several tests check for the
 * list rather than for page files.
 */
#include "builds/update.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "builds/page_build.h"
#include "support/log_mark.h"
#include "support/state_maker.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/test_site.h"
#include "test_support.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In this fixed-width form text order is also time order: 2026-12 sorts before 2027-01.
constexpr const char* kCurrentBuilt = "2026-12-02T01:20:34.700Z";
constexpr const char* kNewerBuilt = "2027-01-15T08:00:00.000Z";
// As text the paths sort as index.html, kRecipeB, kRecipeA, kRecipeC, because "n64" comes before
// "snes". The test of a failure mid-way depends on this order: kRecipeC comes after the file that
// fails.
const std::string kRecipeA = "recipes/snes/AAAAAAAA.json.gz";
const std::string kRecipeB = "recipes/n64/BBBBBBBB.json.gz";
const std::string kRecipeC = "recipes/snes/CCCCCCCC.json.gz";

// The build in force holds a page and two recipes; the site publishes builds made of the page
// files the test puts there.
class UpdateTest : public ::testing::Test {
  protected:
    UpdateTest() {
        // A proxy set in the environment could catch requests meant for the local site, so these
        // variables are removed before the agent is made. This holds for the whole process, not
        // just for one test.
        for (const char* name :
             {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
            ::unsetenv(name);
        }
        m_state = make_state(m_folder / "data");
        fs::create_directories(m_folder / "data");
        // Recipe B has the same path and content here as in publish_newer(), so its digests agree
        // and it needs no download. The page and recipe A differ there.
        m_state->current_build = BuildList{
            .built = kCurrentBuilt,
            .recipes = 11087,
            .files = {{"index.html", page_file_sha1("index.html", "old page")},
                      {kRecipeA, page_file_sha1(kRecipeA, gzip("recipe A"))},
                      {kRecipeB, page_file_sha1(kRecipeB, gzip("recipe B"))}},
        };
        // The agent gets the test site's own authority file, so it can accept the certificate of a
        // site that no public authority vouches for.
        m_site_address = UpdateSite{
            .base = m_site.origin(),
            .agent = std::make_shared<platform::HttpAgent>(platform::HttpAgentOptions{
                .user_agent = kUpdateUserAgent, .ca_file = m_site.authority_file()}),
        };
    }

    // Publishes a build of these files, served byte for byte, under the given "built".
    BuildList publish(const std::string& built, const std::map<std::string, std::string>& files,
                      uint64_t recipes = 11200) {
        BuildList list{.built = built, .recipes = recipes, .files = {}};
        // Each digest comes from the very bytes that are served, so a published build is
        // consistent until a test replaces a reply or edits the returned list. List paths have no
        // leading slash; request targets do.
        for (const auto& [path, bytes] : files) {
            list.files[path] = page_file_sha1(path, bytes);
            m_site.put("/" + path, bytes);
        }
        m_site.put("/version.json", serialise_build_list(list));
        return list;
    }

    // The newer build: a new page, recipe A changed, recipe B as before, recipe C added.
    BuildList publish_newer() {
        return publish(kNewerBuilt, {{"index.html", "new page"},
                                     {kRecipeA, gzip("recipe A, better")},
                                     {kRecipeB, gzip("recipe B")},
                                     {kRecipeC, gzip("recipe C")}});
    }

    Result<UpdateCheck> check() { return check_update(*m_state, m_site_address); }
    Result<bool> apply() { return apply_update(*m_state, m_site_address); }

    // Polls every 10 ms because the request is made on another thread. After 30 seconds it gives
    // up with false, so a download that never starts fails the test instead of hanging it.
    bool eventually_requested(const std::string& target) const {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            const auto asked = m_site.requested();
            if (std::find(asked.begin(), asked.end(), target) != asked.end()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Where apply_update stages a build. After a successful switch_to_staged_build the files are
    // found in data/web instead.
    fs::path next() const { return m_folder / "data" / "web-next"; }

    // The page files asked for, without the build list.
    std::vector<std::string> page_requests() const {
        // Keeps the order in which the site was asked, and includes redirect targets such as
        // "/gone".
        std::vector<std::string> pages;
        for (const auto& target : m_site.requested()) {
            if (target != "/version.json") {
                pages.push_back(target);
            }
        }
        return pages;
    }

    // Gives paths relative to web-next, sorted because a directory listing has no fixed order to
    // compare against.
    std::vector<std::string> staged_files() const {
        std::vector<fs::path> files;
        list_files_recursively(next(), files);
        std::vector<std::string> relative;
        for (const auto& file : files) {
            relative.push_back(file.lexically_relative(next()).string());
        }
        std::sort(relative.begin(), relative.end());
        return relative;
    }

    // Members are built in this order: m_folder must come before m_site, which lives inside it,
    // and is destroyed after it. m_log is set before the constructor's body runs, so it covers the
    // whole test.
    TempFolder m_folder;
    TestSite m_site{m_folder / "site"};
    UpdateSite m_site_address;
    std::unique_ptr<State> m_state;
    LogMark m_log;
};

// The "prefix" case is the current time without its last two characters, "34.70" against
// "34.700Z". It sorts before the longer text, so it does not count as newer.
TEST_F(UpdateTest, ABuildThatIsNotNewerIsNeitherAvailableNorDownloaded) {
    struct Case {
        const char* name;
        std::string built;
    };
    for (const Case& c : {Case{"same", kCurrentBuilt}, Case{"older", "2026-11-30T00:00:00.000Z"},
                          Case{"prefix", "2026-12-02T01:20:34.70"}}) {
        // The page differs from the current one, so only the built time can be what prevents a
        // download. The count of 42 shows that check() reports the site's list and not the current
        // build.
        publish(c.built, {{"index.html", "other page"}}, 42);
        auto found = check();
        ASSERT_TRUE(found) << c.name << ": " << found.error().text;
        EXPECT_FALSE(found->available) << c.name;
        EXPECT_EQ(found->built, c.built);
        EXPECT_EQ(found->recipes, 42u);
        EXPECT_EQ(apply(), false) << c.name;
        EXPECT_FALSE(fs::exists(next())) << c.name;
    }
    EXPECT_TRUE(page_requests().empty());
    // Failures of apply() write an "update failed" line, so an empty log shows that false was an
    // ordinary answer.
    EXPECT_TRUE(m_log.messages_since().empty());
}

TEST_F(UpdateTest, AnUnusableListFailsBothCommandsWithTheSiteHost) {
    const std::string page_sha1 = page_file_sha1("index.html", "p");
    // In order: no index.html among the files, an empty built, no built at all, no files, a
    // negative recipe count (with a digest that is not one), and a body that is not JSON.
    const std::string cases[] = {
        R"({"built": "2027-01-01T00:00:00.000Z", "files": {"other.html": ")" + page_sha1 + R"("}})",
        R"({"built": "", "files": {"index.html": ")" + page_sha1 + R"("}})",
        R"({"files": {"index.html": ")" + page_sha1 + R"("}})",
        R"({"built": "2027-01-01T00:00:00.000Z", "files": {}})",
        R"({"built": "2027-01-01T00:00:00.000Z", "recipes": -1, "files": {"index.html": "x"}})",
        "<html>maintenance</html>",
    };
    for (const auto& body : cases) {
        m_site.put("/version.json", body);
        auto found = check();
        ASSERT_FALSE(found) << body;
        EXPECT_EQ(found.error().text, "127.0.0.1 sent no build list");
        auto staged = apply();
        ASSERT_FALSE(staged) << body;
        EXPECT_EQ(staged.error().text, "127.0.0.1 sent no build list");
    }
    EXPECT_TRUE(page_requests().empty());
    // Both commands fail on each body, yet one line per body is expected, six for six: apply()
    // logs its failure and check() leaves the log alone.
    EXPECT_EQ(
        m_log.messages_since(),
        std::vector<std::string>(std::size(cases), "update failed: 127.0.0.1 sent no build list"));
}

// The brackets of an IPv6 address stay part of the host, and the colons inside them must not be
// taken for the start of a port.
TEST(UpdateSiteHost, IsTheOriginWithoutSchemeAndPort) {
    EXPECT_EQ(site_host("https://updates.example.org"), "updates.example.org");
    EXPECT_EQ(site_host("https://updates.example.org:8443"), "updates.example.org");
    EXPECT_EQ(site_host("https://127.0.0.1:40123"), "127.0.0.1");
    EXPECT_EQ(site_host("https://[::1]:8443"), "[::1]");
    EXPECT_EQ(site_host("https://[::1]"), "[::1]");
}

// Nothing has been published here, so the site answers 404. Unlike an unusable list, which is
// reported by host alone, this error gives the full address.
TEST_F(UpdateTest, AMissingListIsTheStatusOfItsAddress) {
    auto found = check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text, m_site.origin() + "/version.json: status code 404");
}

// Follows one update from check to download to switch. Of the four published files only three
// differ from the current build, so recipe B must be neither requested nor staged.
TEST_F(UpdateTest, ANewerBuildStagesOnlyTheChangedFilesWithItsListLast) {
    const BuildList remote = publish_newer();
    auto found = check();
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_TRUE(found->available);
    EXPECT_EQ(found->built, kNewerBuilt);
    EXPECT_EQ(found->recipes, 11200u);
    EXPECT_TRUE(m_log.messages_since().empty());

    // Something an interrupted download left behind is not part of the new build.
    write_file(next() / "left-over.html", "stale");
    LogMark download;
    EXPECT_EQ(apply(), true);

    // Sorted before comparing, since this test is about which files are fetched and not about
    // their order.
    std::vector<std::string> fetched = page_requests();
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"/index.html", "/" + kRecipeA, "/" + kRecipeC}));
    EXPECT_EQ(staged_files(),
              (std::vector<std::string>{"index.html", kRecipeA, kRecipeC, "version.json"}));
    // Page files are kept exactly as served: a recipe stays gzip-compressed.
    EXPECT_EQ(read_text(next() / "index.html"), "new page");
    EXPECT_EQ(read_text(next() / kRecipeA), gzip("recipe A, better"));
    // The staged list describes the whole build, including recipe B, although that file is not in
    // web-next.
    EXPECT_EQ(read_build_list(next()), remote);
    EXPECT_EQ(
        download.messages_since(),
        (std::vector<std::string>{std::string("update to the build of ") + kNewerBuilt + " started",
                                  "update downloaded: 3 file(s), waiting for a quiet moment"}));
    // Covers the requests for the list as well as those for page files.
    for (const auto& request : m_site.server().requests()) {
        EXPECT_EQ(request.headers.at("user-agent"), "Cartola-desktop/0.1.0");
    }

    // Asked again, the staged build is the answer: no page file is fetched, nothing logged.
    LogMark again;
    // The one extra request is for the build list, which is read again to learn whether the staged
    // build is still the one on offer.
    const size_t asked = m_site.requested().size();
    EXPECT_EQ(apply(), true);
    EXPECT_EQ(m_site.requested().size(), asked + 1);
    EXPECT_TRUE(again.messages_since().empty());

    // The page's use_update then finds a whole build to switch to.
    EXPECT_TRUE(switch_to_staged_build(*m_state));
    EXPECT_EQ(m_state->current_build, remote);
    EXPECT_EQ(read_text(m_folder / "data" / "web" / kRecipeC), gzip("recipe C"));
}

// With the same digests for each file there is nothing to fetch, but the newer built time still
// makes it an update. Only the list is staged, carrying the new recipe count.
TEST_F(UpdateTest, ABuildDifferingOnlyInBuiltAndRecipesFetchesNothing) {
    m_site.put("/version.json",
               serialise_build_list(BuildList{
                   .built = kNewerBuilt, .recipes = 12000, .files = m_state->current_build.files}));
    EXPECT_EQ(apply(), true);
    EXPECT_TRUE(page_requests().empty());
    EXPECT_EQ(staged_files(), std::vector<std::string>{"version.json"});
    EXPECT_EQ(read_build_list(next())->recipes, 12000u);
    EXPECT_EQ(m_log.messages_since().back(),
              "update downloaded: 0 file(s), waiting for a quiet moment");
}

// The names cover parent folders, empty parts, an empty name, backslashes, a drive-like prefix, an
// absolute path, and version.json, which would collide with the staged list itself.
TEST_F(UpdateTest, ABadFileNameStopsTheDownload) {
    for (const std::string path :
         {"../evil.html", "recipes//x.json.gz", "", "recipes/..", "a\\b.html", "c:page.html",
          "version.json", "version.tmp", "/etc/passwd"}) {
        BuildList list = publish(kNewerBuilt, {{"index.html", "new page"}});
        // The digest is right for the content "x", so the name is the only thing to object to. The
        // edited list then replaces the one publish() served.
        list.files[path] = page_file_sha1(path, "x");
        m_site.put("/version.json", serialise_build_list(list));
        LogMark attempt;
        auto staged = apply();
        ASSERT_FALSE(staged) << path;
        EXPECT_EQ(staged.error().text, "bad file name " + path);
        EXPECT_EQ(attempt.messages_since().back(), "update failed: bad file name " + path);
        EXPECT_FALSE(read_build_list(next())) << path;
    }
    EXPECT_FALSE(fs::exists(m_folder / "evil.html"));
    for (const auto& target : page_requests()) {
        EXPECT_EQ(target, "/index.html");
    }
}

TEST_F(UpdateTest, ABodyThatDoesNotProveItsDigestStopsTheDownload) {
    struct Case {
        const char* name;
        std::string path;
        HttpReply served;
    };
    const std::string recipe = gzip("recipe C");
    // Cutting four bytes removes only the length field at the end of the gzip trailer; the
    // compressed data is still complete, so the loss shows only if the end of the file is checked
    // too.
    const Case cases[] = {
        {"other bytes", "index.html", HttpReply::ok("not the page")},
        {"cut short", kRecipeC, HttpReply::ok(recipe.substr(0, recipe.size() - 4))},
        {"not gzip", kRecipeC, HttpReply::ok("recipe C")},
        // A site that marks its gzip files as gzip-encoded: the client decodes them, so the
        // recipe arrives decompressed, no longer the gzip file the digest is taken over.
        {"content-encoded", kRecipeC, HttpReply::ok(recipe, {{"Content-Encoding", "gzip"}})},
    };
    for (const Case& c : cases) {
        // Publishing again restores the path that the case before had replaced, so each round has
        // exactly one bad reply. Otherwise the bad index.html of the first case would also stop
        // the later ones.
        publish(kNewerBuilt, {{"index.html", "new page"}, {kRecipeC, recipe}});
        m_site.answer("/" + c.path, c.served);
        auto staged = apply();
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().text, c.path + " did not download whole, try again later")
            << c.name;
        // The rejected body must not stay under its final name, and without a list the folder
        // cannot pass for a whole build.
        EXPECT_FALSE(fs::exists(next() / c.path)) << c.name;
        EXPECT_FALSE(read_build_list(next())) << c.name;
    }
}

TEST_F(UpdateTest, AFailureMidWayLeavesNoStagedBuild) {
    publish_newer();
    // The page is fetched, recipe B is the same as before, recipe A leads to a missing file.
    m_site.answer("/" + kRecipeA, HttpReply::with_status(302, {{"Location", "/gone"}}));
    auto staged = apply();
    ASSERT_FALSE(staged);
    // The error names the address that failed first and then the one originally asked for, so both
    // ends of the redirect can be found.
    const std::string expected = m_site.origin() + "/gone: status code 404 (redirected from " +
                                 m_site.origin() + "/" + kRecipeA + ")";
    EXPECT_EQ(staged.error().text, expected);
    EXPECT_EQ(m_log.messages_since().back(), "update failed: " + expected);
    // The page fetched before the failure stays on disk; the missing version.json is what tells
    // this folder from a finished download.
    EXPECT_TRUE(fs::exists(next() / "index.html"));
    EXPECT_FALSE(fs::exists(next() / "version.json"));
    // The rest was not tried.
    EXPECT_EQ(page_requests(), (std::vector<std::string>{"/index.html", "/" + kRecipeA, "/gone"}));

    // The switch refuses the partial build, removes web-next and leaves the current build as it
    // was.
    EXPECT_FALSE(switch_to_staged_build(*m_state));
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_EQ(m_state->current_build.built, kCurrentBuilt);
}

TEST_F(UpdateTest, ASecondDownloadWhileOneRunsIsRefusedAndTheFirstGoesOn) {
    const BuildList remote = publish_newer();
    m_site.hold("/" + kRecipeA);
    // std::launch::async is needed: a deferred call would not start before first.get(), and the
    // wait for its request would time out.
    auto first = std::async(std::launch::async, [this] { return apply(); });
    // Only once recipe A has been requested is the first download surely under way. Without this
    // wait the second call could start first and be the one that runs.
    ASSERT_TRUE(eventually_requested("/" + kRecipeA));

    LogMark second_attempt;
    auto second = apply();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "an update is already running");
    EXPECT_EQ(second_attempt.messages_since(),
              std::vector<std::string>{"update failed: an update is already running"});
    // Nor may the page switch builds while the download writes them.
    EXPECT_FALSE(switch_to_staged_build(*m_state));
    // A check takes no lock and runs beside the download.
    EXPECT_TRUE(check());

    // The held reply must be let go before first.get(), which waits for the download to end.
    m_site.release();
    EXPECT_EQ(first.get(), true);
    EXPECT_EQ(read_build_list(next()), remote);
}

}  // namespace
}  // namespace cartola::testing
