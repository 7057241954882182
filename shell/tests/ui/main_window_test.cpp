/*
 * Checks the window toggle and the message for a folder that can't be written. FakeWindow returns
 * preset answers to the two state queries and records the commands it gets, so a case compares the
 * whole sequence of calls. No real window is opened.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/setup.h"

namespace cartola {
namespace {

// A window that records what it is told and answers its queries as the case says.
class FakeWindow : public platform::Window {
  public:
    FakeWindow(Result<bool> visible, Result<bool> minimized)
        : m_visible(std::move(visible)), m_minimized(std::move(minimized)) {}
    const std::string& label() const override { return m_label; }
    Result<bool> is_visible() const override { return m_visible; }
    Result<bool> is_minimized() const override { return m_minimized; }
    void unminimize() override { m_calls.push_back("unminimize"); }
    void show() override { m_calls.push_back("show"); }
    void focus() override { m_calls.push_back("focus"); }
    void hide() override { m_calls.push_back("hide"); }

    // The calls in the order they came; a test compares order as well as content.
    std::vector<std::string> m_calls;

  private:
    std::string m_label = "main";
    Result<bool> m_visible;
    Result<bool> m_minimized;
};

TEST(ToggleWindow, HidesOnlyAVisibleWindowThatIsNotMinimized) {
    const std::vector<std::string> restore{"unminimize", "show", "focus"};
    const std::vector<std::string> hide{"hide"};
    struct Case {
        const char* name;
        Result<bool> visible;
        Result<bool> minimized;
        std::vector<std::string> calls;
    };
    // A failed query counts as "no". Unknown visibility is taken as not visible, so the window is
    // restored; an unknown minimized state is taken as not minimized, so a visible window is
    // hidden.
    const Case cases[] = {
        {"visible", true, false, hide},
        {"visible but minimized", true, true, restore},
        {"hidden", false, false, restore},
        {"hidden and minimized", false, true, restore},
        {"visibility unknown", fail("gone"), false, restore},
        {"minimized unknown", true, fail("gone"), hide},
    };
    for (const auto& c : cases) {
        // A new window for each case, so that recorded calls don't carry over.
        FakeWindow window(c.visible, c.minimized);
        toggle_window(&window);
        EXPECT_EQ(window.m_calls, c.calls) << c.name;
    }
    // With no window the toggle must simply return; reaching the end of the test is the check.
    toggle_window(nullptr);
}

TEST(UnwritableFolderMessage, NamesTheFolderOnItsOwnLine) {
    EXPECT_EQ(unwritable_folder_message("/media/stick/Cartola/Cartola data"),
              "Cartola keeps everything in a folder next to it, and can't write to\n"
              "/media/stick/Cartola/Cartola data\n"
              "\n"
              "Move the Cartola folder somewhere you can save files (your Desktop, Documents or "
              "a USB stick) and start it again.");
    // A path that is not valid UTF-8 is shown with replacement characters, not cut off.
    EXPECT_NE(unwritable_folder_message("/x/\xff/y").find("\n/x/\xEF\xBF\xBD/y\n"),
              std::string::npos);
}

}  // namespace
}  // namespace cartola
