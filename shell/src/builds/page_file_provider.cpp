#include "builds/page_file_provider.h"

#include <shared_mutex>

#include "base/file_io.h"

namespace cartola {

bool is_plain_relative_path(std::string_view key) {
    if (key.empty() || key.find_first_of("\\:") != std::string_view::npos) {
        return false;
    }
    for (;;) {
        const size_t slash = key.find('/');
        const std::string_view part = key.substr(0, slash);
        if (part.empty() || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        key.remove_prefix(slash + 1);
    }
}

PageFileProvider::PageFileProvider(std::shared_ptr<const platform::AssetProvider> embedded,
                                   std::shared_ptr<PageFolderCell> page_folder)
    : m_embedded(std::move(embedded)), m_page_folder(std::move(page_folder)) {}

std::optional<std::string> PageFileProvider::get(std::string_view key) const {
    // Held for the whole lookup, so that a switch to a newer build waits until no file of the
    // old one is being read, and no answer mixes the two.
    std::shared_lock guard(m_page_folder->lock);
    if (const auto& folder = m_page_folder->folder) {
        std::string_view relative = key;
        while (relative.starts_with('/')) {
            relative.remove_prefix(1);
        }
        // Nothing is cached: the downloaded build may change between two lookups. Only a
        // regular file reached without any link is served: a link inside "web" could lead to
        // any file of the user's, and the page would run or show it as its own.
        if (is_plain_relative_path(relative)) {
            if (auto bytes = read_file_beneath(*folder, relative)) {
                return std::move(*bytes);
            }
        }
    }
    return m_embedded->get(key);
}

}  // namespace cartola
