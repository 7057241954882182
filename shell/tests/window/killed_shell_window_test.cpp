// The real program killed (SIGKILL) at random moments while its page removes ROM folders one
// by one, each removal saving "settings.json": after every kill the file must be whole, hold
// every removal the page saw answered, and the next start must show the page that record.

#include <signal.h>

#include <algorithm>
#include <random>
#include <thread>

#include "startup/settings.h"
#include "window_fixture.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kTrials = 30;
constexpr size_t kFolders = 1500;

// Removes the folders in the order desktop_info gives them, logging each removal once its
// answer has come.
constexpr const char* kRemovingPage = R"JS(
(async () => {
  const info = await shell.invoke('desktop_info');
  await report('ready', info.folders.length);
  for (const folder of info.folders) {
    await shell.invoke('remove_folder', {path: folder});
    await shell.invoke('page_log', {msg: 'removed ' + folder});
  }
})().catch((error) => report('failed', String(error)));
)JS";

class KilledShellTest : public WindowTest {
  protected:
    // A settings file naming many folders, so that the page has removals to make for a while.
    std::vector<std::string> plant_folders() {
        Settings settings;
        for (size_t i = 0; i < kFolders; ++i) {
            settings.folders.push_back("/nowhere/roms-" + std::to_string(i));
        }
        settings.watch = false;
        settings.update_check = false;
        fs::create_directories(m_program->data_folder());
        write_file(m_program->data_folder() / "settings.json", serialise_settings(settings));
        return settings.folders;
    }

    // The folders that this run's page saw removed, in order.
    std::vector<std::string> removed_in_this_run() const {
        std::vector<std::string> removed;
        for (const auto& line : log_lines()) {
            const std::string message = message_of(line);
            if (message.starts_with("page: removed ")) {
                removed.push_back(message.substr(14));
            }
        }
        return removed;
    }
};

TEST_F(KilledShellTest, SettingsStayWholeAndKeepEveryAnsweredRemoval) {
    stage_page(std::string(kPageHelpers) + kRemovingPage);
    std::vector<std::string> folders = plant_folders();
    std::mt19937 random(std::random_device{}());
    int mid_save_kills = 0;
    size_t removals = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        if (folders.size() < 100) {
            folders = plant_folders();
        }
        const fs::path temp = m_program->data_folder() / "settings.tmp";
        const bool temp_before = fs::exists(temp);
        // The previous run's log goes first, so that the lines looked at below are this run's.
        fs::remove(m_program->data_folder() / "log.txt");
        auto shell = start();
        ASSERT_TRUE(wait_for_log_line("page: check ready " + std::to_string(folders.size()), 60s))
            << "trial " << trial << ": the page did not find the " << folders.size()
            << " folders left\n"
            << read_text(m_program->data_folder() / "log.txt");
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
        ::kill(shell->pid(), SIGKILL);
        ASSERT_EQ(shell->wait_for_exit(30s), -SIGKILL);

        const auto removed = removed_in_this_run();
        ASSERT_LE(removed.size(), folders.size());
        ASSERT_TRUE(std::equal(removed.begin(), removed.end(), folders.begin()))
            << "trial " << trial << ": the page removed folders out of order";
        const std::vector<std::string> kept(folders.begin() + static_cast<long>(removed.size()),
                                            folders.end());
        const std::string text = read_text(m_program->data_folder() / "settings.json");
        const auto found = parse_settings(text);
        ASSERT_TRUE(found) << "trial " << trial << ": settings.json is not whole:\n" << text;
        // The removal under way at the kill may have reached the file before its answer did.
        const bool kept_all = found->folders == kept;
        const bool kept_all_but_next =
            !kept.empty() &&
            found->folders == std::vector<std::string>(kept.begin() + 1, kept.end());
        ASSERT_TRUE(kept_all || kept_all_but_next)
            << "trial " << trial << ": settings.json holds " << found->folders.size()
            << " folders; after " << removed.size() << " answered removals " << kept.size()
            << " were left";
        mid_save_kills += !temp_before && fs::exists(temp) ? 1 : 0;
        removals += removed.size();
        folders = found->folders;
    }
    std::cout << kTrials << " kills of the program after " << removals << " answered removals, "
              << mid_save_kills << " of them left settings.tmp behind\n";
}

}  // namespace
}  // namespace cartola::testing
