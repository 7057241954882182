#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cartola::testing {

// A fresh folder of its own for one test, removed with everything in it when the test ends,
// however deep the tree below it has grown. A folder that cannot be made throws, so that the
// test stops before it writes anywhere else; one that cannot be removed fails the test.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The folder's path as text, without a closing '/'.
    const std::string& text() const { return m_text; }
    std::filesystem::path operator/(std::string_view below) const { return m_path / below; }

  private:
    std::filesystem::path m_path;
    std::string m_text;
};

}  // namespace cartola::testing
