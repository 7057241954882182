#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell_process.h"
#include "support/test_files.h"
#include "x11_session.h"

namespace cartola::testing {

using namespace std::chrono_literals;

// The display of the Xvfb server that this test process started.
const std::string& test_display();

// The address of the private session bus that this test process started; every shell the
// tests start uses it.
const std::string& test_session_bus();

// A fresh program folder for each test, with helpers to start the shell and look at it.
class WindowTest : public ::testing::Test {
  protected:
    WindowTest();

    std::unique_ptr<ShellProcess> start(const std::map<std::string, std::string>& env = {});
    // The mapped main window of the process, waited for.
    std::optional<X11Session::TopWindow> wait_for_window(ShellProcess& shell,
                                                         bool want_dialog = false);
    // A ROM folder "roms" in the program folder holding one ROM, "a.gb", and settings that
    // name it (with the update check off), so that the player page reads that ROM at start.
    // Gives the ROM's path.
    std::filesystem::path plant_one_rom();
    // The lines of a log file of the data folder, without their line feeds.
    std::vector<std::string> log_lines(const char* name = "log.txt") const;
    // Waits until the log holds a line that ends with `text`.
    bool wait_for_log_line(const std::string& text, std::chrono::milliseconds deadline = 30s);
    // Closes the main window and waits for the process to end; gives the exit status.
    std::optional<int> close_and_wait(ShellProcess& shell);

    // Stages a downloaded page build, newer than the embedded one, whose page runs `script`.
    void stage_page(const std::string& script);
    // What the staged page reported through page_log as "check NAME JSON" lines: NAME → the
    // JSON text reported for it.
    std::map<std::string, std::string> page_checks() const;
    // The same, keeping every JSON text reported for a NAME, in the order they came.
    std::map<std::string, std::vector<std::string>> page_check_lists() const;
    // Waits until the staged page has reported NAME.
    bool wait_for_page_check(const std::string& name, std::chrono::milliseconds deadline = 60s);

    // The "built" text of the page build embedded in the program.
    static std::string embedded_built();

    std::unique_ptr<ProgramFolder> m_program;
    X11Session m_x11;
};

// Script helpers for a staged page: `shell`, `report(name, value)` (a "check" line through
// page_log), `outcome(promise)` ({ok: value} or {refused: text}), `sleep(ms)` and `fnv(buffer)`.
inline constexpr const char* kPageHelpers = R"JS(
const shell = window.__CARTOLA__;
const report = (name, value) =>
  shell.invoke('page_log', {msg: 'check ' + name + ' ' + JSON.stringify(value)});
const outcome = (promise) => promise.then(
  (value) => ({ok: value instanceof ArrayBuffer ? {bytes: value.byteLength} : value}),
  (error) => ({refused: error}));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const fnv = (buffer) => {
  let hash = 0x811c9dc5;
  for (const byte of new Uint8Array(buffer)) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash;
};
)JS";

// The message text after a log line's time stamp ("HH:MM:SS UTC  ").
std::string message_of(const std::string& line);

}  // namespace cartola::testing
