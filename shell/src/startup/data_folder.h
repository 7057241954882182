#pragma once

#include <filesystem>

namespace cartola {

inline constexpr const char* kDataFolderName = "Cartola data";

// "Cartola data" beside the executable; an executable path without a parent stands in the
// current folder ".", giving "./Cartola data".
std::filesystem::path data_folder_for(const std::filesystem::path& executable);

// Creates the data folder (and the folders above it) and proves it can be written by creating
// (or emptying) ".write-test" and deleting it again. True when both the folder and the file
// could be made; nothing is logged, since no log is open yet.
bool run_write_test(const std::filesystem::path& data_folder);

}  // namespace cartola
