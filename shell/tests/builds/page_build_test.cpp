/*
 * Checks how a downloaded build waiting in "web-next" is moved into "web" and when it is shown in
 * place of the embedded one. choose_page_build makes that choice at start, install_staged_build
 * does the moving, and switch_to_staged_build changes over a running State. The "version.json"
 * list ties them together: a staged folder without it counts as unfinished and is deleted, and its
 * build time decides which build is shown. The tests lay out files in a temporary folder, make the
 * call, then compare the result, the folders left on disk and, in many cases, the log.
 */
#include "builds/page_build.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <shared_mutex>
#include <thread>
#include <tuple>

#include "base/unique_fd.h"

#include "startup/state.h"
#include "support/log_mark.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "test_support.h"

namespace cartola {
namespace {

namespace fs = std::filesystem;
using testing::FakeAssets;
using testing::LogMark;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// All three have the same fixed-width form, so their order as text is also their order in time.
constexpr std::string_view kOlder = "2026-01-01T00:00:00.000Z";
constexpr std::string_view kEmbedded = "2026-06-01T00:00:00.000Z";
constexpr std::string_view kNewer = "2026-12-02T01:20:34.700Z";

// The recipe count tells apart two lists with the same build time. The embedded list uses 11087
// and staged ones 7, so a test can see which of the two was kept.
std::string list_text(std::string_view built, uint64_t recipes = 7) {
    return std::string(R"({"format": "cartola-build", "built": ")") + std::string(built) +
           R"(", "recipes": )" + std::to_string(recipes) +
           R"(, "files": {"index.html": "0123456789abcdef0123456789abcdef01234567"}})";
}

// Parses the same text that the tests write to disk, so that an expected list equals one read back
// from a file.
BuildList list_of(std::string_view built, uint64_t recipes = 7) {
    return parse_build_list(list_text(built, recipes)).value();
}

FakeAssets embedded_with_list() {
    return FakeAssets({{"version.json", list_text(kEmbedded, 11087)}});
}

// A staged download: two recipe files, the page and, unless told otherwise, the build list.
void stage_build(const fs::path& data, std::string_view built, bool with_list = true) {
    const fs::path next = data / "web-next";
    write_file(next / "recipes" / "snes" / "AAAAAAAA.json.gz", "snes recipe");
    write_file(next / "recipes" / "n64" / "BBBBBBBB.json.gz", "n64 recipe");
    write_file(next / "index.html", "staged page");
    // Leaving the list out makes the folder look like a download that was cut off.
    if (with_list) {
        write_file(next / "version.json", list_text(built));
    }
}

class PageBuildTest : public ::testing::Test {
  protected:
    const fs::path& data() const { return m_folder.path(); }
    fs::path web() const { return data() / "web"; }
    fs::path next() const { return data() / "web-next"; }

    TempFolder m_folder;
    // Set up before the test body runs, so messages_since() holds what the test itself caused.
    // Reading does not use the messages up: a test may ask twice and get the same ones.
    LogMark m_log;
};

using ChoosePageBuildTest = PageBuildTest;

TEST_F(ChoosePageBuildTest, FirstRunShowsTheEmbeddedBuild) {
    const auto choice = choose_page_build(data(), embedded_with_list());
    EXPECT_EQ(choice.current, list_of(kEmbedded, 11087));
    EXPECT_FALSE(choice.page_folder);
    EXPECT_FALSE(choice.updated);
    // With nothing staged and nothing installed, the call must not create the folder either.
    EXPECT_FALSE(fs::exists(web()));
    EXPECT_EQ(m_log.messages_since(),
              std::vector<std::string>{"page built " + std::string(kEmbedded)});
}

TEST_F(ChoosePageBuildTest, InstallsAndShowsANewerStagedBuild) {
    stage_build(data(), kNewer);
    const auto choice = choose_page_build(data(), embedded_with_list());
    EXPECT_EQ(choice.current, list_of(kNewer));
    // The page folder is "web" and not "web-next": the files are moved first and shown from their
    // final place.
    EXPECT_EQ(choice.page_folder, web());
    EXPECT_TRUE(choice.updated);
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_EQ(read_file(web() / "index.html"), "staged page");
    EXPECT_EQ(read_file(web() / "recipes" / "snes" / "AAAAAAAA.json.gz"), "snes recipe");
    EXPECT_EQ(read_file(web() / "recipes" / "n64" / "BBBBBBBB.json.gz"), "n64 recipe");
    EXPECT_EQ(read_file(web() / "version.json"), list_text(kNewer));
    EXPECT_EQ(m_log.messages_since(), std::vector<std::string>{"page built " + std::string(kNewer) +
                                                               " (downloaded update)"});
}

TEST_F(ChoosePageBuildTest, KeepsShowingAnInstalledNewerBuild) {
    // Nothing is staged here, so the installed folder is judged by its own list alone.
    write_file(web() / "version.json", list_text(kNewer));
    write_file(web() / "index.html", "downloaded page");
    const auto choice = choose_page_build(data(), embedded_with_list());
    EXPECT_EQ(choice.page_folder, web());
    EXPECT_TRUE(choice.updated);
    EXPECT_EQ(read_file(web() / "index.html"), "downloaded page");
}

struct StaleWebCase {
    const char* name;
    std::optional<std::string_view> built;  // nothing: "web" holds no "version.json"
};

class StaleWebTest : public PageBuildTest, public ::testing::WithParamInterface<StaleWebCase> {};

// A downloaded build stays only if it is strictly newer than the embedded one. In the
// SameAsEmbedded case both lists carry the same time, and the embedded build with its 11087
// recipes wins. The whole folder goes, recipes included, so that no leftover file can mix with a
// later build.
TEST_P(StaleWebTest, DeletesWebAndShowsTheEmbeddedBuild) {
    write_file(web() / "index.html", "downloaded page");
    write_file(web() / "recipes" / "snes" / "AAAAAAAA.json.gz", "downloaded recipe");
    if (GetParam().built) {
        write_file(web() / "version.json", list_text(*GetParam().built));
    }
    const auto choice = choose_page_build(data(), embedded_with_list());
    EXPECT_EQ(choice.current, list_of(kEmbedded, 11087));
    EXPECT_FALSE(choice.page_folder);
    EXPECT_FALSE(choice.updated);
    EXPECT_FALSE(fs::exists(web()));
    EXPECT_EQ(m_log.messages_since(),
              std::vector<std::string>{"page built " + std::string(kEmbedded)});
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleWebTest,
                         ::testing::Values(StaleWebCase{"SameAsEmbedded", kEmbedded},
                                           StaleWebCase{"OlderThanEmbedded", kOlder},
                                           StaleWebCase{"NoBuildList", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChoosePageBuildTest, DeletesAStagedBuildWithoutItsList) {
    // Installed and newer than the embedded build, so it must survive the removal of the bad
    // staged folder.
    write_file(web() / "version.json", list_text(kNewer));
    stage_build(data(), kNewer, false);
    const auto choice = choose_page_build(data(), embedded_with_list());
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_EQ(choice.page_folder, web());
    // "web" held only its list before the call, so a page here would mean that files of the
    // unfinished download had been moved.
    EXPECT_FALSE(fs::exists(web() / "index.html"));
}

TEST_F(ChoosePageBuildTest, AnEmbeddedBuildWithoutAListLosesToAnyDownloadedBuild) {
    // Without an embedded list its build time is the empty string, so even the short time "1"
    // counts as newer.
    write_file(web() / "version.json", list_text("1"));
    const auto choice = choose_page_build(data(), FakeAssets(FakeAssets::Files{}));
    EXPECT_EQ(choice.current.built, "1");
    EXPECT_TRUE(choice.updated);
}

TEST_F(ChoosePageBuildTest, AnEmbeddedListThatDoesNotParseCountsAsEmpty) {
    const auto choice =
        choose_page_build(data(), FakeAssets(FakeAssets::Files{{"version.json", "{"}}));
    EXPECT_EQ(choice.current, BuildList{});
    // The message ends right after the space because the build time of an empty list is empty.
    EXPECT_EQ(m_log.messages_since(), std::vector<std::string>{"page built "});
}

using InstallStagedBuildTest = PageBuildTest;

// Installing merges into "web" instead of replacing it. Files with the same name are overwritten,
// while a recipe that the new build does not bring stays.
TEST_F(InstallStagedBuildTest, MovesEveryFileIntoWebOverOlderOnes) {
    write_file(web() / "index.html", "older page");
    write_file(web() / "recipes" / "snes" / "CCCCCCCC.json.gz", "kept from an earlier download");
    write_file(web() / "version.json", list_text(kOlder));
    stage_build(data(), kNewer);

    EXPECT_EQ(install_staged_build(data()), list_of(kNewer));
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_EQ(read_file(web() / "index.html"), "staged page");
    EXPECT_EQ(read_file(web() / "version.json"), list_text(kNewer));
    EXPECT_EQ(read_file(web() / "recipes" / "n64" / "BBBBBBBB.json.gz"), "n64 recipe");
    EXPECT_EQ(read_file(web() / "recipes" / "snes" / "CCCCCCCC.json.gz"),
              "kept from an earlier download");
    // A successful install logs nothing itself. The messages about the build in use are seen only
    // in the tests of choose_page_build and switch_to_staged_build.
    EXPECT_TRUE(m_log.messages_since().empty());
}

TEST_F(InstallStagedBuildTest, GivesNothingAndDeletesAnIncompleteStagedBuild) {
    stage_build(data(), kNewer, false);
    EXPECT_FALSE(install_staged_build(data()));
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_FALSE(fs::exists(web()));
    // By now there is no staged folder at all, and that too gives nothing instead of an error.
    EXPECT_FALSE(install_staged_build(data()));
}

// A destination that cannot be replaced (a folder where the file should go) stops the moves
// at that file, which shows which files went before it.
struct MoveOrderCase {
    const char* name;
    fs::path blocked;               // relative to "web"; made a non-empty folder
    std::vector<fs::path> moved;    // relative to "web"
    std::vector<fs::path> waiting;  // relative to "web-next"
};

class MoveOrderTest : public PageBuildTest, public ::testing::WithParamInterface<MoveOrderCase> {};

TEST_P(MoveOrderTest, MovesPageFilesThenThePageThenTheList) {
    const MoveOrderCase& c = GetParam();
    stage_build(data(), kNewer);
    // The file inside turns the blocked path into a folder that is not empty, and a file cannot be
    // renamed onto that.
    write_file(web() / c.blocked / "in the way", "");

    EXPECT_FALSE(install_staged_build(data()));
    for (const fs::path& file : c.moved) {
        EXPECT_TRUE(fs::is_regular_file(web() / file)) << file;
        EXPECT_FALSE(fs::exists(next() / file)) << file;
    }
    for (const fs::path& file : c.waiting) {
        EXPECT_TRUE(fs::is_regular_file(next() / file)) << file;
    }
    // A single message shows that the first failure ends the work. With "index.html" blocked, the
    // list is not even tried, so "web" gets no new list while its page is still the old one.
    EXPECT_EQ(m_log.messages_since(),
              std::vector<std::string>{"could not move " + (next() / c.blocked).string() +
                                       " into place"});

    // Once the way is clear, the next attempt finishes the work.
    fs::remove_all(web() / c.blocked);
    // The retry depends on the list being moved last. It is still in "web-next", so the rest
    // counts as a finished download; had it gone first, the remaining files would look like an
    // unfinished one and be deleted.
    EXPECT_EQ(install_staged_build(data()), list_of(kNewer));
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_EQ(read_file(web() / "version.json"), list_text(kNewer));
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveOrderTest,
                         ::testing::Values(MoveOrderCase{"ListLast",
                                                         "version.json",
                                                         {"recipes/snes/AAAAAAAA.json.gz",
                                                          "recipes/n64/BBBBBBBB.json.gz",
                                                          "index.html"},
                                                         {"version.json"}},
                                           MoveOrderCase{"PageAfterRecipes",
                                                         "index.html",
                                                         {"recipes/snes/AAAAAAAA.json.gz",
                                                          "recipes/n64/BBBBBBBB.json.gz"},
                                                         {"index.html", "version.json"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Records the files renamed into a set of folders, in the order the renames happened.
class MoveRecorder {
  public:
    // inotify watches a folder but not the folders below it, so each one is passed in, and each
    // must already exist. All the watches share one queue, which is what gives a single order
    // across folders. The descriptor is non-blocking so that moved() can stop when the queue is
    // empty.
    explicit MoveRecorder(const std::vector<fs::path>& folders)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const fs::path& folder : folders) {
            // Events carry only the watch number and a bare file name; the map leads from the
            // number back to the folder. IN_MOVED_TO reports renames into the folder, so files
            // that were copied instead would not be recorded.
            m_folders[inotify_add_watch(m_fd.get(), folder.c_str(), IN_MOVED_TO)] = folder;
        }
    }

    std::vector<fs::path> moved() const {
        std::vector<fs::path> out;
        // The bytes are read in place as inotify_event structs, hence the alignment.
        alignas(inotify_event) char buffer[64 * 1024];
        // A read returns whole events, as many as fit. Once the queue is empty it returns -1,
        // which ends the loop.
        for (ssize_t n; (n = read(m_fd.get(), buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                out.push_back(m_folders.at(event->wd) / event->name);
                // Events differ in length: len counts the name with its padding of zero bytes. For
                // "index.html" the name takes 16 bytes after a 16-byte header, so the next event
                // starts 32 bytes on.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return out;
    }

  private:
    UniqueFd m_fd;
    std::map<int, fs::path> m_folders;
};

// The first group is every file but the page and the list, in the order of the listing; then comes
// "index.html", then "version.json". "privacy.html" and "robots.txt" belong to the first group
// although they lie beside the page.
TEST_F(InstallStagedBuildTest, MovesInThreeGroupsKeepingTheListingOrder) {
    stage_build(data(), kNewer);
    // Enough files that an unstable sort would be seen to reorder them.
    for (int i = 0; i < 40; ++i) {
        // Counting from 10 to 49 keeps the names equally long, from "C0000010" to "C0000049". Odd
        // numbers go to "snes" and even ones to "n64", 20 files each.
        const std::string name = "C00000" + std::to_string(10 + i) + ".json.gz";
        write_file(next() / "recipes" / (i % 2 ? "snes" : "n64") / name, name);
    }
    write_file(next() / "privacy.html", "");
    write_file(next() / "robots.txt", "");
    const std::vector<fs::path> folders{web(), web() / "recipes" / "snes",
                                        web() / "recipes" / "n64"};
    // A watch can only be put on a folder that exists, so these are made before the install would
    // make them.
    for (const fs::path& folder : folders) {
        fs::create_directories(folder);
    }

    std::vector<fs::path> listed;
    // Has to run before the install, which empties "web-next". A folder's listing order is not
    // specified, so the expected order comes from a real listing and not from sorted names.
    list_files_recursively(next(), listed);
    std::vector<fs::path> expected;
    for (const fs::path& file : listed) {
        if (file.filename() != "index.html" && file.filename() != "version.json") {
            expected.push_back(web() / file.lexically_relative(next()));
        }
    }
    expected.push_back(web() / "index.html");
    expected.push_back(web() / "version.json");

    // Made after the folders and before the install, since inotify does not report what happened
    // before a watch was added.
    const MoveRecorder recorder(folders);
    ASSERT_EQ(install_staged_build(data()), list_of(kNewer));
    EXPECT_EQ(recorder.moved(), expected);
}

TEST_F(InstallStagedBuildTest, StopsWhenAFolderCannotBeMade) {
    stage_build(data(), kNewer);
    // "recipes" is a plain file here, so the folders for the staged recipes cannot be created
    // below it.
    write_file(web() / "recipes", "a file where a folder must go");
    EXPECT_FALSE(install_staged_build(data()));
    // The page and the list belong to later groups, so a failure among the recipes leaves both of
    // them staged.
    EXPECT_TRUE(fs::is_regular_file(next() / "index.html"));
    EXPECT_TRUE(fs::is_regular_file(next() / "version.json"));
    EXPECT_FALSE(fs::exists(web() / "index.html"));
    ASSERT_EQ(m_log.messages_since().size(), 1u);
    // Which recipe is tried first depends on the listing order, so only the start of the message
    // is fixed.
    EXPECT_TRUE(
        m_log.messages_since()[0].starts_with("could not move " + (next() / "recipes").string()));
}

class SwitchToStagedBuildTest : public PageBuildTest {
  protected:
    SwitchToStagedBuildTest() : m_state(data(), NewFileChannel::make().first) {
        // Puts the state where a start without any download leaves it: the embedded build in use
        // and no page folder.
        m_state.current_build = list_of(kEmbedded, 11087);
    }

    // Returns a copy made while the shared lock is held, so the caller can compare it after the
    // lock is gone.
    std::optional<fs::path> page_folder() {
        std::shared_lock guard(m_state.page_folder->lock);
        return m_state.page_folder->folder;
    }

    State m_state;
};

TEST_F(SwitchToStagedBuildTest, SwitchesOnceToAFinishedDownload) {
    stage_build(data(), kNewer);
    // Unsaved entries, to show that a switch also writes "seen.json"; the test below has
    // seen_changed set too, but does not switch and finds no such file.
    m_state.seen.put("/roms/game.sfc", SeenEntry{1024, 1700000000});
    m_state.seen_changed = true;

    EXPECT_TRUE(switch_to_staged_build(m_state));
    EXPECT_EQ(m_state.current_build, list_of(kNewer));
    EXPECT_EQ(page_folder(), web());
    EXPECT_TRUE(m_state.build_updated);
    EXPECT_EQ(read_file(web() / "index.html"), "staged page");
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_TRUE(fs::exists(data() / "seen.json"));
    EXPECT_EQ(m_log.messages_since(),
              std::vector<std::string>{"now using the build of " + std::string(kNewer)});

    // The staged folder was used up by the first call, so a second one finds nothing to do and
    // leaves the state alone.
    EXPECT_FALSE(switch_to_staged_build(m_state));
    EXPECT_EQ(m_state.current_build, list_of(kNewer));
}

// The files are installed whether or not the build is newer; the build time decides only whether
// the state changes. Both builds have the same time here, and current_build keeping its 11087
// recipes shows that the staged list with 7 did not replace it.
TEST_F(SwitchToStagedBuildTest, AStagedBuildNoNewerIsMovedButNotShown) {
    stage_build(data(), kEmbedded);
    m_state.seen_changed = true;

    EXPECT_FALSE(switch_to_staged_build(m_state));
    EXPECT_EQ(read_file(web() / "index.html"), "staged page");
    EXPECT_EQ(read_file(web() / "version.json"), list_text(kEmbedded));
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_EQ(m_state.current_build, list_of(kEmbedded, 11087));
    EXPECT_FALSE(page_folder());
    EXPECT_FALSE(m_state.build_updated);
    EXPECT_FALSE(fs::exists(data() / "seen.json"));
    EXPECT_TRUE(m_log.messages_since().empty());
}

TEST_F(SwitchToStagedBuildTest, AnIncompleteDownloadIsDeletedAndAnsweredFalse) {
    stage_build(data(), kNewer, false);
    EXPECT_FALSE(switch_to_staged_build(m_state));
    EXPECT_FALSE(fs::exists(next()));
    EXPECT_FALSE(fs::exists(web()));
    EXPECT_FALSE(page_folder());
}

TEST_F(SwitchToStagedBuildTest, GivesUpAtOnceWhileADownloadHoldsTheLock) {
    stage_build(data(), kNewer);
    // The first promise tells that the lock is really held before the switch is tried, the second
    // keeps it held until the call has returned. A switch that waited for the lock would hang
    // here, because the release comes only after it.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread download([&] {
        std::lock_guard guard(m_state.update_lock);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    const bool switched = switch_to_staged_build(m_state);
    release.set_value();
    download.join();

    EXPECT_FALSE(switched);
    // The finished download stays staged, so a later call can still install it.
    EXPECT_TRUE(fs::exists(next() / "version.json"));
    EXPECT_FALSE(fs::exists(web()));
    EXPECT_FALSE(page_folder());
    EXPECT_FALSE(m_state.build_updated);
}

// Links that lead from the build folders to a folder of the user's. Whatever start-up does with
// the staged build (show it or not), every file outside stays where it is, unchanged, and no
// file of a build lands among them.
struct OutsideLinkCase {
    const char* name;
    // Runs after the build is staged, so it can add to "web-next" or replace it.
    std::function<void(const fs::path& data, const fs::path& outside)> make;
    bool installs = true;  // whether the staged build is still installed
};

void make_link(const fs::path& target, const fs::path& link) {
    // create_symlink does not make missing parent folders.
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// Every file below `folder` with its bytes; links are listed by their target.
std::map<fs::path, std::string> snapshot(const fs::path& folder) {
    std::map<fs::path, std::string> files;
    // The iterator does not enter linked folders by default, so a link is recorded once and its
    // target is not walked.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Comes before the folder test because is_directory() follows links and would take a link
        // to a folder for a folder.
        if (entry.is_symlink()) {
            files[entry.path()] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (!entry.is_directory()) {
            files[entry.path()] = read_file(entry.path()).value_or("?");
        }
    }
    return files;
}

class OutsideLinkTest : public PageBuildTest,
                        public ::testing::WithParamInterface<std::tuple<OutsideLinkCase, bool>> {
  protected:
    // The names match files of the staged build on purpose. If "web/recipes" is a link to this
    // folder and were followed, the staged "recipes/snes/AAAAAAAA.json.gz" would overwrite the
    // user's "snes/AAAAAAAA.json.gz". The newer list makes this folder look like a newer build to
    // code that reads it through a link.
    OutsideLinkTest() {
        write_file(outside() / "letter.txt", "the user's letter");
        write_file(outside() / "index.html", "the user's page");
        write_file(outside() / "snes" / "AAAAAAAA.json.gz", "the user's file");
        write_file(outside() / "version.json", list_text(kNewer));
    }
    fs::path outside() const { return m_outside.path(); }

    // Kept apart from data(), so that only a link can lead from the build folders to it.
    TempFolder m_outside;
};

TEST_P(OutsideLinkTest, StartLeavesEveryFileOutsideAsItWas) {
    const auto& [link_case, newer] = GetParam();
    stage_build(data(), newer ? kNewer : kOlder);
    link_case.make(data(), outside());
    const auto before = snapshot(outside());

    const auto choice = choose_page_build(data(), embedded_with_list());

    EXPECT_EQ(snapshot(outside()), before);
    // symlink_status looks at the link itself, so a link left behind is seen even if its target is
    // gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(next())));
    if (newer && link_case.installs) {
        EXPECT_EQ(choice.page_folder, web());
        // Where "web" was a link, a real folder must have taken its place.
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(web())));
        EXPECT_EQ(read_file(web() / "index.html"), "staged page");
        EXPECT_EQ(read_file(web() / "recipes" / "snes" / "AAAAAAAA.json.gz"), "snes recipe");
    } else {
        // Either the staged build was older than the embedded one or "web-next" was a link. In
        // both cases the embedded build is shown and "web" is gone, links in it included.
        EXPECT_FALSE(choice.page_folder);
        EXPECT_FALSE(fs::exists(fs::symlink_status(web())));
    }
}

// Six layouts, each with an older and a newer staged build, give twelve tests with names such as
// "WebItselfNewer".
INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideLinkTest,
    ::testing::Combine(
        ::testing::Values(OutsideLinkCase{"FolderLinkInWebNext",
                                          [](const fs::path& data, const fs::path& outside) {
                                              make_link(outside, data / "web-next" / "assets");
                                          }},
                          OutsideLinkCase{"FileLinkInWebNext",
                                          [](const fs::path& data, const fs::path& outside) {
                                              make_link(
                                                  outside / "letter.txt",
                                                  data / "web-next" / "recipes" / "letter.txt");
                                          }},
                          OutsideLinkCase{"FolderLinkInWeb",
                                          [](const fs::path& data, const fs::path& outside) {
                                              write_file(data / "web" / "version.json",
                                                         list_text(kOlder));
                                              make_link(outside, data / "web" / "assets");
                                          }},
                          OutsideLinkCase{"LinkInWebWhereTheBuildHasAFolder",
                                          [](const fs::path& data, const fs::path& outside) {
                                              make_link(outside, data / "web" / "recipes");
                                          }},
                          OutsideLinkCase{"WebItself",
                                          [](const fs::path& data, const fs::path& outside) {
                                              make_link(outside, data / "web");
                                          }},
                          OutsideLinkCase{"WebNextItself",
                                          [](const fs::path& data, const fs::path& outside) {
                                              // The name must be free before a link can be made
                                              // there, so the build staged by the test goes first.
                                              fs::remove_all(data / "web-next");
                                              // Nothing may be installed here, even though the
                                              // folder behind the link holds a list with the newer
                                              // time.
                                              make_link(outside, data / "web-next");
                                          },
                                          false}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Newer" : "Older");
    });

// A link inside the staged build is renamed like a file: it arrives in "web" with the same target,
// and what it points to is neither moved nor copied.
TEST_F(InstallStagedBuildTest, MovesALinkAsTheLinkItIs) {
    TempFolder outside;
    write_file(outside / "letter.txt", "the user's letter");
    stage_build(data(), kNewer);
    make_link(outside.path(), next() / "assets");
    ASSERT_EQ(install_staged_build(data()), list_of(kNewer));
    EXPECT_EQ(fs::read_symlink(web() / "assets"), outside.path());
    EXPECT_EQ(read_file(outside / "letter.txt"), "the user's letter");
    EXPECT_FALSE(fs::exists(web() / "letter.txt"));
}

}  // namespace
}  // namespace cartola
