// Cartola's desktop shell: the start-up sequence, from the process start to the event loop.

#include <memory>
#include <string>

#include "builds/page_build.h"
#include "builds/page_file_provider.h"
#include "builds/update_site.h"
#include "commands/command_table.h"
#include "config/app_config.h"
#include "platform/app.h"
#include "platform/crash.h"
#include "platform/process.h"
#include "startup/data_folder.h"
#include "startup/log.h"
#include "startup/seen_list.h"
#include "startup/settings.h"
#include "startup/state.h"
#include "ui/crash_hook.h"
#include "ui/media_keys.h"
#include "ui/setup.h"

using namespace cartola;

int main() {
    // Where the program keeps its files: "Cartola data" beside the executable.
    auto executable = platform::executable_path();
    if (!executable) {
        platform::fatal("no exe path");
    }
    const auto data_folder = data_folder_for(*executable);

    // Prove the folder can be written. When it cannot, start-up goes on without a log and
    // the setup step tells the user once the event loop runs.
    const bool writable = run_write_test(data_folder);
    if (writable) {
        open_log(data_folder);
        platform::install_crash_hook(crash_hook);
    }
    write_log_line(std::string("Cartola ") + kVersion + " started (" + platform::os_name() + " " +
                   platform::arch_name() + ")");

    auto context = build_app_context();
    if (!context) {
        platform::fatal("Cartola could not start: " + context.error().text);
    }

    // The page build to show: the embedded one, or a newer downloaded one from the data
    // folder, whose files are then served first.
    PageBuildChoice build = choose_page_build(data_folder, *context->assets);
    auto page_folder = std::make_shared<PageFolderCell>();
    page_folder->folder = build.page_folder;
    context->assets = std::make_shared<PageFileProvider>(context->assets, page_folder);

    auto [new_file_sender, new_file_receiver] = NewFileChannel::make();
    auto receiver_holder = std::make_shared<NewFileReceiverHolder>();
    receiver_holder->receiver.emplace(std::move(new_file_receiver));

    auto state = std::make_shared<State>(data_folder, std::move(new_file_sender));
    state->settings = load_settings(data_folder);
    state->current_build = std::move(build.current);
    state->page_folder = page_folder;
    state->build_updated = build.updated;
    // A whole collection's seen list takes a while to read, so it loads while the window and
    // the page start; the work that needs it waits for it.
    load_seen_list_in_background(*state);

    auto setup_inputs = std::make_shared<SetupInputs>(SetupInputs{
        .data_folder = data_folder,
        .new_file_receiver = receiver_holder,
        .data_folder_state = writable ? DataFolder::Writable : DataFolder::NotWritable,
    });
    auto app =
        platform::AppBuilder(std::move(*context))
            .manage(state)
            .manage(std::make_shared<UpdateSite>(configured_update_site()))
            .setup([setup_inputs](platform::App& app) { return setup_app(app, *setup_inputs); })
            .invoke_handler(handle_page_command)
            .global_shortcuts(on_media_key)
            .build();
    if (!app) {
        platform::fatal("Cartola could not start: " + app.error().text);
    }

    platform::end_process(platform::run(*app, on_run_event));
}
