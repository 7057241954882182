#pragma once

#include <memory>

#include "builds/page_folder.h"
#include "platform/asset_provider.h"

namespace cartola {

// Serves page files from the downloaded build in force, falling back file by file to the
// embedded build.
class PageFileProvider : public platform::AssetProvider {
  public:
    PageFileProvider(std::shared_ptr<const platform::AssetProvider> embedded,
                     std::shared_ptr<PageFolderCell> page_folder);
    std::optional<std::string> get(std::string_view key) const override;

  private:
    std::shared_ptr<const platform::AssetProvider> m_embedded;
    std::shared_ptr<PageFolderCell> m_page_folder;
};

// A key that may be read from a build folder: a plain relative path, not empty, no empty or
// ".." part, no '\', no ':' and no NUL.
bool is_plain_relative_path(std::string_view key);

}  // namespace cartola
