/*
 * Makes and reads the files that tests work on: plain files, gzip data and paths that are not
 * regular files. write_file reports a failure to the running test and returns, while gzip throws.
 */
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace cartola::testing {
namespace fs = std::filesystem;

const NotRegularFile kNotRegularFiles[4] = {
    {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    {"a link to a FIFO",
     [](const fs::path& path) {
         // The FIFO goes beside the link, "x.fifo" for "x", so that path itself is the link.
         const fs::path fifo = path.string() + ".fifo";
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, path);
     }},
    {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
    {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
};

std::string gzip(std::string_view bytes) {
    z_stream stream{};
    // Adding 16 to MAX_WBITS asks zlib for a gzip header and trailer in place of its own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound gives the largest possible result, so a single deflate with Z_FINISH can
    // complete.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Checked after deflateEnd, so the stream is freed before the throw.
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        ADD_FAILURE() << "cannot make the folders above " << path.string() << ": "
                      << error.message();
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close flushes, so a write that fails only then is caught here too.
    if (!out) {
        ADD_FAILURE() << "cannot write " << path.string();
    }
}

// An empty file gives an empty string and one that cannot be opened gives nullopt; read_text makes
// no difference between them.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path) {
    return read_file(path).value_or("");
}

// "a\n\nb" and "a\n\nb\n" both give "a", "" and "b": a closing newline adds no empty line.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

}  // namespace cartola::testing
