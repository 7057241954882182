#include "builds/update.h"

#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/file_io.h"
#include "builds/background_flush.h"
#include "builds/page_build.h"
#include "builds/page_file_provider.h"
#include "startup/log.h"
#include "startup/state.h"

namespace cartola {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStagedFolder = "web-next";

// The names that the staging itself writes at the top of "web-next". A page file under either
// name would stand in for the build list before the download ends, so a failure part-way would
// leave what reads as a whole staged build.
bool is_staging_name(std::string_view path) {
    return path == "version.json" || path == "version.tmp";
}

Result<> stage_file(const fs::path& next, const std::string& path, const std::string& body) {
    const fs::path destination = next / path;
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error) {
        return fail(error.message());
    }
    return write_whole_file(destination, body);
}

// The download proper, under update_lock. Gives the answer, or the failure to log and give.
Result<bool> download(State& state, const UpdateSite& site) {
    auto remote = fetch_remote_build_list(site);
    if (!remote) {
        return std::unexpected(remote.error());
    }

    std::string current_built;
    std::map<std::string, std::string> current_files;
    {
        std::shared_lock current(state.current_build_lock);
        current_built = state.current_build.built;
        current_files = state.current_build.files;
    }
    if (!is_newer_build(remote->built, current_built)) {
        return false;
    }

    const fs::path next = state.data_folder / kStagedFolder;
    if (auto staged = read_build_list(next); staged && staged->built == remote->built) {
        return true;
    }

    write_log_line("update to the build of " + log_path(remote->built) + " started");
    // The staged build that this download replaces goes list first, so that a download cut
    // short while it deletes never leaves a list beside half of a build.
    discard_staged_build(state.data_folder);

    size_t fetched = 0;
    BackgroundFlush flush(state.data_folder);
    for (const auto& [path, sha1] : remote->files) {
        if (auto same = current_files.find(path);
            same != current_files.end() && same->second == sha1) {
            continue;
        }
        if (!is_plain_relative_path(path) || is_staging_name(path)) {
            return fail("bad file name " + path);
        }
        auto body = site.agent->get(site.base + "/" + path);
        if (!body) {
            return std::unexpected(body.error());
        }
        if (page_file_sha1(path, *body) != sha1) {
            return fail(path + " did not download whole, try again later");
        }
        if (auto written = stage_file(next, path, *body); !written) {
            return std::unexpected(written.error());
        }
        flush.wrote();
        ++fetched;
    }

    std::error_code error;
    fs::create_directories(next, error);
    if (error) {
        return fail(error.message());
    }
    // Every page file must be on disk before the build list that makes them a staged build;
    // otherwise a power loss could leave a list naming files that never reached the disk.
    if (auto flushed = flush.finish(); !flushed) {
        return std::unexpected(flushed.error());
    }
    if (auto written = write_build_list(next / "version.json", *remote); !written) {
        return std::unexpected(written.error());
    }
    write_log_line("update downloaded: " + std::to_string(fetched) +
                   " file(s), waiting for a quiet moment");
    return true;
}

}  // namespace

std::string site_host(std::string_view base) {
    if (const size_t scheme = base.find("://"); scheme != std::string_view::npos) {
        base.remove_prefix(scheme + 3);
    }
    base = base.substr(0, base.find('/'));
    if (const size_t at = base.rfind('@'); at != std::string_view::npos) {
        base.remove_prefix(at + 1);
    }
    // A port follows the last ':' unless that ':' lies inside an IPv6 address in brackets.
    if (const size_t colon = base.rfind(':');
        colon != std::string_view::npos && !base.ends_with(']')) {
        base = base.substr(0, colon);
    }
    return std::string(base);
}

Result<BuildList> fetch_remote_build_list(const UpdateSite& site) {
    auto body = site.agent->get(site.base + "/version.json");
    if (!body) {
        return std::unexpected(body.error());
    }
    auto list = parse_build_list(*body);
    if (!list || list->built.empty() || list->files.empty() ||
        !list->files.contains("index.html")) {
        return fail(site_host(site.base) + " sent no build list");
    }
    return std::move(*list);
}

Result<UpdateCheck> check_update(State& state, const UpdateSite& site) {
    auto remote = fetch_remote_build_list(site);
    if (!remote) {
        return std::unexpected(remote.error());
    }
    std::shared_lock current(state.current_build_lock);
    return UpdateCheck{
        .available = is_newer_build(remote->built, state.current_build.built),
        .built = remote->built,
        .recipes = remote->recipes,
    };
}

Result<bool> apply_update(State& state, const UpdateSite& site) {
    Result<bool> outcome = fail("an update is already running");
    {
        std::unique_lock update(state.update_lock, std::try_to_lock);
        if (update.owns_lock()) {
            outcome = download(state, site);
        }
    }
    if (!outcome) {
        write_log_line("update failed: " + log_path(outcome.error().text));
    }
    return outcome;
}

}  // namespace cartola
