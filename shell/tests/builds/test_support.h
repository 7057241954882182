#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_provider.h"
#include "support/test_files.h"

namespace cartola::testing {

std::string brotli(std::string_view bytes);

// An embedded asset table stand-in that remembers which keys it was asked for.
class FakeAssets : public platform::AssetProvider {
  public:
    using Files = std::map<std::string, std::string, std::less<>>;
    explicit FakeAssets(Files files) : m_files(std::move(files)) {}
    std::optional<std::string> get(std::string_view key) const override;
    const std::vector<std::string>& asked() const { return m_asked; }

  private:
    Files m_files;
    mutable std::vector<std::string> m_asked;
};

}  // namespace cartola::testing
