/*
 * Maps the names of page commands to functions and runs the one a call names. Functions that take
 * arguments read them through helpers which refuse the call themselves, so an empty result from a
 * helper means: return without answering again. Commands that search, read a ROM or reach the
 * update site hand a closure to the blocking pool and answer from there; the others answer on the
 * calling thread. The closures hold their own copies of the app and of argument values, since the
 * call may be over when they run.
 */
#include "commands/command_table.h"

#include <functional>
#include <map>
#include <string>

#include "builds/page_build.h"
#include "commands/add_folder.h"
#include "builds/update.h"
#include "builds/update_site.h"
#include "commands/blocking_work.h"
#include "commands/read_rom.h"
#include "commands/rom_files.h"
#include "commands/scan.h"
#include "commands/scan_progress.h"
#include "commands/small_commands.h"
#include "platform/thread_pool.h"
#include "startup/desktop_info.h"
#include "startup/state.h"
#include "ui/media_keys.h"

namespace cartola {
namespace {

using platform::App;
using platform::Invocation;
using platform::Responder;

// The value of a required argument, or the refusal when it is missing or of the wrong type;
// checked before any of the command's work starts.
const nlohmann::json* argument(Invocation& call, const char* key, nlohmann::json::value_t type,
                               const char* type_name) {
    // For a value that is not an object, find gives end(), so such arguments are refused as
    // lacking the key.
    auto it = call.args.find(key);
    if (it == call.args.end()) {
        call.responder->reject(call.command + " needs the argument \"" + key + "\"");
        return nullptr;
    }
    if (it->type() != type) {
        call.responder->reject("the argument \"" + std::string(key) + "\" of " + call.command +
                               " must be " + type_name);
        return nullptr;
    }
    // Points into call.args, so it is good only as long as the call is; work that runs later must
    // take a copy.
    return &*it;
}

const std::string* text_argument(Invocation& call, const char* key) {
    const auto* value = argument(call, key, nlohmann::json::value_t::string, "a text");
    return value != nullptr ? value->get_ptr<const std::string*>() : nullptr;
}

// Nothing means the refusal is already sent. A given false comes back as a filled optional, so
// callers test for presence first and read the value after.
std::optional<bool> bool_argument(Invocation& call, const char* key) {
    const auto* value = argument(call, key, nlohmann::json::value_t::boolean, "true or false");
    return value != nullptr ? std::optional<bool>(value->get<bool>()) : std::nullopt;
}

// The command name and the shared responder are copied out of the call, so the work does not
// depend on it once this returns.
void run_blocking(const App& app, const Invocation& call, std::function<void(Responder&)> work) {
    run_blocking_work(app.blocking_pool(), call.command, call.responder, std::move(work));
}

void answer_desktop_info(Invocation& call, State& state) {
    call.responder->resolve(build_desktop_info(state));
}

void scan(App& app, Invocation& call) {
    const auto all = bool_argument(call, "all");
    if (!all) {
        return;
    }
    const RomSelection selection = *all ? RomSelection::All : RomSelection::Unseen;
    run_blocking(app, call, [app, selection](Responder& responder) {
        const auto files =
            scan_rom_folders(app.state<State>(), selection, [&app](const ScanProgress& progress) {
                app.emit_json_text("rt-scan", serialise_scan_progress(progress));
            });
        responder.resolve_json_text(serialise_rom_files(files));
    });
}

void read_rom(App& app, Invocation& call) {
    const std::string* path = text_argument(call, "path");
    if (path == nullptr) {
        return;
    }
    run_blocking(app, call, [app, path = *path](Responder& responder) {
        State& state = app.state<State>();
        auto opened = open_rom_for_page(state, path);
        if (!opened) {
            responder.reject(opened.error().text);
            return;
        }
        // The page's process reads the bytes from this same open file, exactly the length
        // checked here, and reports back: only then does the read count as done. The state
        // lives as long as the application, and the report comes while it runs.
        const SeenEntry examined{opened->size, opened->modified};
        // The report hands finish_rom_read the size and time noted when the file was opened, not
        // values looked up after the read.
        responder.resolve_file(std::move(opened->file), opened->size,
                               [&state, path, examined](Result<> read) {
                                   return finish_rom_read(state, path, examined, std::move(read));
                               });
    });
}

void page_log_command(App&, Invocation& call) {
    if (const std::string* message = text_argument(call, "msg")) {
        page_log(*message);
        call.responder->resolve(nullptr);
    }
}

void set_option_command(App& app, Invocation& call) {
    const std::string* key = text_argument(call, "key");
    if (key == nullptr) {
        return;
    }
    // Both arguments are read before anything changes, so a call with a bad "value" leaves the
    // setting alone.
    const auto value = bool_argument(call, "value");
    if (!value) {
        return;
    }
    State& state = app.state<State>();
    if (auto saved = set_option(state, *key, *value); !saved) {
        call.responder->reject(saved.error().text);
        return;
    }
    // Reached only after set_option succeeded, so a refused change leaves the media keys as they
    // were. Other options need no further step here.
    if (*key == "mediaKeys") {
        set_media_keys(app, *value ? MediaKeys::On : MediaKeys::Off);
    }
    answer_desktop_info(call, state);
}

void remove_folder_command(App& app, Invocation& call) {
    const std::string* path = text_argument(call, "path");
    if (path == nullptr) {
        return;
    }
    State& state = app.state<State>();
    if (auto saved = remove_folder(state, *path); !saved) {
        call.responder->reject(saved.error().text);
        return;
    }
    answer_desktop_info(call, state);
}

void desktop_info_command(App& app, Invocation& call) {
    answer_desktop_info(call, app.state<State>());
}

// Runs on the calling thread, not on the pool. While apply_update holds update_lock on a worker,
// this answers false instead of waiting.
void use_update_command(App& app, Invocation& call) {
    call.responder->resolve(switch_to_staged_build(app.state<State>()));
}

void check_update_command(App& app, Invocation& call) {
    run_blocking(app, call, [app](Responder& responder) {
        auto found = check_update(app.state<State>(), app.state<UpdateSite>());
        if (!found) {
            responder.reject(found.error().text);
            return;
        }
        responder.resolve({{"available", found->available},
                           {"built", found->built},
                           {"recipes", found->recipes}});
    });
}

// True means that a build is staged, not that it is in force: the switch is left to use_update.
// False means that the site has nothing newer, which is an answer and not a refusal.
void apply_update_command(App& app, Invocation& call) {
    run_blocking(app, call, [app](Responder& responder) {
        auto staged = apply_update(app.state<State>(), app.state<UpdateSite>());
        if (!staged) {
            responder.reject(staged.error().text);
            return;
        }
        responder.resolve(*staged);
    });
}

using CommandFunction = void (*)(App&, Invocation&);

// Names are compared exactly, byte for byte.
const std::map<std::string, CommandFunction, std::less<>>& command_table() {
    // Built at the first call and only read afterwards. A command function without an entry here
    // cannot be reached by the page.
    static const std::map<std::string, CommandFunction, std::less<>> table{
        {"scan", scan},
        {"read_rom", read_rom},
        {"add_folder", add_folder_command},
        {"check_update", check_update_command},
        {"apply_update", apply_update_command},
        {"use_update", use_update_command},
        {"set_option", set_option_command},
        {"remove_folder", remove_folder_command},
        {"page_log", page_log_command},
        {"desktop_info", desktop_info_command},
    };
    return table;
}

}  // namespace

// True means that the name is known, not that the command succeeded or has finished: the answer
// may be a refusal or come later from the pool. On false the responder is untouched, so answering
// is left to the caller.
bool handle_page_command(App& app, Invocation& call) {
    const auto& table = command_table();
    const auto entry = table.find(call.command);
    if (entry == table.end()) {
        return false;
    }
    entry->second(app, call);
    return true;
}

}  // namespace cartola
