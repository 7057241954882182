#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_provider.h"

namespace cartola::test {

// A fresh folder for one test, removed with everything in it when the test ends.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Writes a whole file, making the folders above it.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

std::string gzip(std::string_view bytes);
std::string brotli(std::string_view bytes);

// The log of this test process, opened once in a folder of its own (the log can be opened
// only once per process). Each capture sees the messages written after it was made, without
// their time stamps.
class LogCapture {
  public:
    LogCapture();
    std::vector<std::string> messages() const;

  private:
    size_t m_start = 0;
};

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

}  // namespace cartola::test
