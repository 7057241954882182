/*
 * Runs the shell in a fresh program folder on a private X display and session bus, then watches it
 * from outside through its windows and its log file. A test puts files into the data folder first,
 * starts the shell, and polls until the window or log line it needs is there. What a page reports
 * travels through the log: the page check methods parse those lines back into names and JSON
 * texts.
 */
#include "window_fixture.h"

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

#include "desktop_services.h"
#include "xvfb_server.h"

namespace cartola::testing {

const std::string& test_display() {
    // Made on the first call and kept until the test process exits, so the tests of one process
    // share one server.
    static XvfbServer server;
    return server.display();
}

const std::string& test_session_bus() {
    static SessionBus bus;
    return bus.address();
}

WindowTest::WindowTest() : m_program(std::make_unique<ProgramFolder>()), m_x11(test_display()) {}

std::unique_ptr<ShellProcess> WindowTest::start(const std::map<std::string, std::string>& env) {
    // The shell's tray icon and media player go to the test's own bus, never to the
    // developer's desktop; the accessibility bus it would start there is not wanted either.
    std::map<std::string, std::string> environment{
        {"DBUS_SESSION_BUS_ADDRESS", test_session_bus()},
        {"NO_AT_BRIDGE", "1"},
    };
    // The caller's values go in last, so a test can replace either default above as well as add
    // variables.
    for (const auto& [key, value] : env) {
        environment[key] = value;
    }
    return std::make_unique<ShellProcess>(m_program->executable(), test_display(), environment);
}

std::optional<X11Session::TopWindow> WindowTest::wait_for_window(ShellProcess& shell,
                                                                 bool want_dialog) {
    // Stays empty if the deadline passes or the shell ends first. An ended shell also stops the
    // polling, so a crash at start shows at once and not after 30 seconds.
    std::optional<X11Session::TopWindow> found;
    eventually(
        [&] {
            for (const auto& window : m_x11.windows_of(shell.pid())) {
                if (window.dialog == want_dialog) {
                    found = window;
                    return true;
                }
            }
            return !shell.running();
        },
        30s);
    return found;
}

std::filesystem::path WindowTest::plant_one_rom() {
    const std::filesystem::path roms = m_program->root() / "roms";
    std::filesystem::create_directories(roms);
    write_file(roms / "a.gb", "gameboy");
    std::filesystem::create_directories(m_program->data_folder());
    // The path goes through the JSON library so that quotes or backslashes in it are escaped.
    write_file(m_program->data_folder() / "settings.json",
               nlohmann::json{{"folders", {roms.string()}}, {"updateCheck", false}}.dump());
    return roms / "a.gb";
}

std::vector<std::string> WindowTest::log_lines(const char* name) const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(m_program->data_folder() / name));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool WindowTest::wait_for_log_line(const std::string& text, std::chrono::milliseconds deadline) {
    return eventually(
        [&] {
            // The whole log is read again on each poll. Comparing the end of the line lets callers
            // leave out the time stamp: "page: page up" matches "09:05:07 UTC  page: page up".
            for (const auto& line : log_lines()) {
                if (line.ends_with(text)) {
                    return true;
                }
            }
            return false;
        },
        deadline);
}

std::optional<int> WindowTest::close_and_wait(ShellProcess& shell) {
    for (const auto& window : m_x11.windows_of(shell.pid())) {
        m_x11.close(window.id);
    }
    return shell.wait_for_exit(30s);
}

// Call this before start(), as the tests here do. The build date in the year 2999 makes the staged
// build newer than the embedded one.
void WindowTest::stage_page(const std::string& script) {
    const std::filesystem::path staged = m_program->data_folder() / "web-next";
    std::filesystem::create_directories(staged);
    write_file(staged / "index.html",
               "<!doctype html><meta charset=\"utf-8\"><script>\n" + script + "\n</script>");
    write_file(staged / "version.json",
               R"({"built": "2999-01-01T00:00:00.000Z", "recipes": 7, "files": {}})");
}

std::map<std::string, std::vector<std::string>> WindowTest::page_check_lists() const {
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& line : log_lines()) {
        const std::string message = message_of(line);
        if (!message.starts_with("page: check ")) {
            continue;
        }
        // The prefix "page: check " is 12 characters long. From "page: check size [4,3]" the rest
        // is "size [4,3]", which is filed as "[4,3]" under "size". A name with no space after it
        // gets an empty text.
        const std::string rest = message.substr(12);
        const size_t space = rest.find(' ');
        found[rest.substr(0, space)].push_back(space == std::string::npos ? ""
                                                                          : rest.substr(space + 1));
    }
    return found;
}

std::map<std::string, std::string> WindowTest::page_checks() const {
    std::map<std::string, std::string> found;
    for (auto& [name, values] : page_check_lists()) {
        // The last report of a name wins. back() has an element to give, because a name enters the
        // map only together with its first value.
        found[name] = std::move(values.back());
    }
    return found;
}

bool WindowTest::wait_for_page_check(const std::string& name, std::chrono::milliseconds deadline) {
    return eventually([&] { return page_checks().contains(name); }, deadline);
}

std::string WindowTest::embedded_built() {
    const auto list =
        nlohmann::json::parse(read_text(std::filesystem::path(CARTOLA_DIST_DIR) / "version.json"));
    return list.at("built").get<std::string>();
}

std::string message_of(const std::string& line) {
    static const std::regex stamp("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC  ");
    std::smatch match;
    if (!std::regex_search(line, match, stamp)) {
        // The marker keeps a line without a stamp visible in a failed comparison, and
        // page_check_lists() skips it because it lacks the expected prefix.
        return "<no time stamp: " + line + ">";
    }
    return match.suffix();
}

}  // namespace cartola::testing
