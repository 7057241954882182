#include "builds/page_build.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/path_text.h"
#include "startup/log.h"
#include "startup/seen_list.h"
#include "startup/state.h"

namespace cartola {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstalledFolder = "web";
constexpr const char* kStagedFolder = "web-next";

// remove_all deletes a link as the link it is, never what it points at, also when `folder`
// itself is one.
void remove_folder_quietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

bool is_link(const fs::path& path) {
    std::error_code ignored;
    return fs::is_symlink(fs::symlink_status(path, ignored));
}

// Makes `below` inside `base` a real folder, part by part. A link found where a folder belongs
// is deleted (the link alone) and a folder made in its place: following it would move page
// files among the user's own files and replace those of the same name.
bool make_real_folders(const fs::path& base, const fs::path& below) {
    fs::path folder = base;
    for (const fs::path& part : below) {
        if (part.empty()) {
            continue;  // the trailing separator of a path that ends in '/'
        }
        folder /= part;
        std::error_code error;
        if (is_link(folder)) {
            fs::remove(folder, error);
        }
        if (!error) {
            fs::create_directory(folder, error);
        }
        if (error || !fs::is_directory(fs::symlink_status(folder, error))) {
            return false;
        }
    }
    return true;
}

// Page files first, then the page, then the build list: a move that stops half-way leaves
// "web" with its old "version.json", and the files still waiting keep the staged list.
int move_group(const fs::path& file) {
    const fs::path name = file.filename();
    if (name == "version.json") {
        return 2;
    }
    if (name == "index.html") {
        return 1;
    }
    return 0;
}

}  // namespace

PageBuildChoice choose_page_build(const fs::path& data_folder,
                                  const platform::AssetProvider& embedded) {
    BuildList embedded_list;
    if (auto text = embedded.get("version.json")) {
        if (auto parsed = parse_build_list(*text)) {
            embedded_list = std::move(*parsed);
        }
    }

    (void)install_staged_build(data_folder);

    const fs::path web = data_folder / kInstalledFolder;
    PageBuildChoice choice;
    std::string_view suffix;
    // A "web" that is a link is no build the shell installed; it is deleted below, as a link.
    if (auto downloaded = is_link(web) ? std::nullopt : read_build_list(web);
        downloaded && is_newer_build(downloaded->built, embedded_list.built)) {
        choice.current = std::move(*downloaded);
        choice.page_folder = web;
        choice.updated = true;
        suffix = " (downloaded update)";
    } else {
        remove_folder_quietly(web);
        choice.current = std::move(embedded_list);
    }
    // A downloaded build's "built" text comes from the network by way of the disk; like a path,
    // it must not be able to start a log line of its own.
    write_log_line("page built " + log_path(choice.current.built) + std::string(suffix));
    return choice;
}

std::optional<BuildList> install_staged_build(const fs::path& data_folder) {
    const fs::path next = data_folder / kStagedFolder;
    const fs::path web = data_folder / kInstalledFolder;

    // A "web-next" that is a link is no download of the shell's: listing it would move the
    // files it leads to.
    auto staged = is_link(next) ? std::nullopt : read_build_list(next);
    if (!staged) {
        discard_staged_build(data_folder);
        return std::nullopt;
    }

    std::vector<fs::path> files;
    list_files_recursively(next, files);
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return move_group(a) < move_group(b);
    });

    for (const fs::path& file : files) {
        const fs::path relative = file.lexically_relative(next);
        const fs::path destination = web / relative;
        bool moved =
            make_real_folders(data_folder, fs::path(kInstalledFolder) / relative.parent_path());
        if (moved) {
            // A rename replaces a link at the destination itself, never what it points at.
            std::error_code error;
            fs::rename(file, destination, error);
            moved = !error;
        }
        if (!moved) {
            write_log_line("could not move " + log_path(path_text(file)) + " into place");
            return std::nullopt;
        }
    }
    discard_staged_build(data_folder);
    return staged;
}

void discard_staged_build(const fs::path& data_folder) {
    const fs::path next = data_folder / kStagedFolder;
    std::error_code error;
    // Only a real folder holds a build list of the shell's; a link (to a folder of the user's)
    // or a file is deleted as itself, and what a link leads to is never touched.
    if (fs::is_directory(fs::symlink_status(next, error))) {
        fs::remove(next / "version.json", error);
        if (error && error != std::errc::no_such_file_or_directory) {
            return;
        }
    }
    remove_folder_quietly(next);
}

bool switch_to_staged_build(State& state) {
    std::unique_lock update(state.update_lock, std::try_to_lock);
    if (!update.owns_lock()) {
        return false;
    }
    auto staged = install_staged_build(state.data_folder);
    if (!staged) {
        return false;
    }
    {
        std::shared_lock current(state.current_build_lock);
        if (!is_newer_build(staged->built, state.current_build.built)) {
            return false;
        }
    }
    write_log_line("now using the build of " + log_path(staged->built));
    {
        std::unique_lock folder(state.page_folder->lock);
        state.page_folder->folder = state.data_folder / kInstalledFolder;
    }
    {
        std::unique_lock current(state.current_build_lock);
        state.current_build = std::move(*staged);
    }
    state.build_updated = true;
    save_seen_list(state);
    return true;
}

}  // namespace cartola
