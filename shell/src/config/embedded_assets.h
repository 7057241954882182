#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/embedded_files.h"
#include "platform/asset_provider.h"

namespace cartola {

// The files embedded in the executable, as the page protocol's asset provider. Entries stay
// compressed in the executable's read-only data; each lookup decompresses one afresh, so the
// table costs no memory until a file is asked for.
class EmbeddedAssets final : public platform::AssetProvider {
  public:
    // `files` must be sorted by key, every key starting with '/', as the build generates them.
    explicit EmbeddedAssets(std::span<const EmbeddedFile> files) : m_files(files) {}

    // The bytes of the entry named by `key`, given with or without its leading '/'; nothing
    // when there is no such entry or it does not decompress to its recorded size.
    std::optional<std::string> get(std::string_view key) const override;

    std::span<const EmbeddedFile> files() const { return m_files; }

  private:
    std::span<const EmbeddedFile> m_files;
};

// The content of one embedded file, or nothing when its data is damaged.
std::optional<std::string> decompress_embedded_file(const EmbeddedFile& file);

}  // namespace cartola
