#include "test_support.h"

#include <brotli/encode.h>
#include <stdlib.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "startup/log.h"

namespace cartola::test {
namespace fs = std::filesystem;

namespace {

fs::path make_temp_folder(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / stem).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    return pattern;
}

// The folder of the process's log; removed when the test process ends.
struct LogFolder {
    LogFolder() : path(make_temp_folder("cartola-builds-log")) { open_log(path); }
    ~LogFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

const fs::path& log_file() {
    static const LogFolder folder;
    static const fs::path file = folder.path / "log.txt";
    return file;
}

}  // namespace

TempFolder::TempFolder() : m_path(make_temp_folder("cartola-builds")) {}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string gzip(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

std::string brotli(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("BrotliEncoderCompress");
    }
    out.resize(size);
    return out;
}

LogCapture::LogCapture() : m_start(read_file(log_file()).value_or("").size()) {}

std::vector<std::string> LogCapture::messages() const {
    // Every line starts with "HH:MM:SS UTC  ".
    constexpr size_t kStampLength = 14;
    const std::string text = read_file(log_file()).value_or("");
    std::vector<std::string> out;
    size_t at = m_start;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line(text.data() + at, end - at);
        out.emplace_back(line.size() >= kStampLength ? line.substr(kStampLength) : line);
        at = end + 1;
    }
    return out;
}

std::optional<std::string> FakeAssets::get(std::string_view key) const {
    m_asked.emplace_back(key);
    if (auto found = m_files.find(key); found != m_files.end()) {
        return found->second;
    }
    return std::nullopt;
}

}  // namespace cartola::test
