#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cartola::platform {

// Answers the page protocol's lookups: the bytes of one page file by its key, or nothing.
// Lookups may come from any thread.
class AssetProvider {
  public:
    virtual ~AssetProvider() = default;
    virtual std::optional<std::string> get(std::string_view key) const = 0;
};

}  // namespace cartola::platform
