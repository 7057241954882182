#pragma once

#include <cstdint>
#include <string>

namespace cartola::testing {

// Makes a folder and the folders above it.
void make_folder(const std::string& path);

// A file of `size` bytes that takes no room on disk.
void make_sparse_file(const std::string& path, uint64_t size);

// Sets the file's modification time; negative seconds lie before 1970.
void set_modified(const std::string& path, int64_t seconds, long nanoseconds = 0);

void make_link(const std::string& target, const std::string& link);

void make_fifo(const std::string& path);

// Everything readable from the descriptor, from its current position on.
std::string read_all(int fd);

}  // namespace cartola::testing
