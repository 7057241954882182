// Build-time generator of the embedded file table: compresses every file of the page build and
// every icon image with brotli, packs the compressed bytes into one blob that the assembler
// brings in with .incbin, and writes the C++ table that points into it.
//
//   embed_assets <out-dir> <dist-dir> <icons-dir>
//
// Writes <out-dir>/embedded_blob.bin, <out-dir>/embedded_blob.S and
// <out-dir>/embedded_files.cpp, each only when its content changed, so that an unchanged page
// build neither recompiles nor relinks anything.

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Build time is cheap and every byte saved ships in the executable, so the densest setting
// is used, with the work spread over all cores. A page of a few hundred kilobytes takes well
// under a second; should the page grow to several megabytes, quality 9 is about seven times
// faster for some ten per cent more bytes.
constexpr int kQuality = BROTLI_MAX_QUALITY;
constexpr int kWindowBits = BROTLI_DEFAULT_WINDOW;

struct Source {
    std::string key;  // "/index.html", "/icons/32x32.png"
    fs::path path;
};

struct Packed {
    std::string compressed;
    size_t size = 0;
    size_t offset = 0;  // in the blob
};

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// Writes `bytes` to `path` unless the file already holds exactly them. The new content goes
// through a temporary sibling and a rename, so an interrupted build never leaves a half file
// that a later run would take for current.
bool write_if_changed(const fs::path& path, std::string_view bytes) {
    if (auto existing = read_file(path); existing && *existing == bytes) {
        return true;
    }
    const fs::path temp = fs::path(path).concat(".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "embed_assets: cannot write %s\n", temp.c_str());
            return false;
        }
    }
    std::error_code error;
    fs::rename(temp, path, error);
    if (error) {
        std::fprintf(stderr, "embed_assets: cannot replace %s: %s\n", path.c_str(),
                     error.message().c_str());
        return false;
    }
    return true;
}

bool is_text(std::string_view key) {
    static constexpr std::string_view kTextEndings[] = {".html", ".htm", ".js",  ".mjs", ".css",
                                                        ".json", ".txt", ".xml", ".svg"};
    return std::ranges::any_of(kTextEndings,
                               [&](std::string_view ending) { return key.ends_with(ending); });
}

std::optional<std::string> compress(std::string_view key, std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) {
        return std::nullopt;
    }
    size_t size = out.size();
    const BrotliEncoderMode mode = is_text(key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
    if (!BrotliEncoderCompress(kQuality, kWindowBits, mode, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// Every regular file below `root`, keyed by its path under it with a leading '/', sorted by
// key byte by byte (the order in which the table is searched).
std::optional<std::vector<Source>> list_sources(const fs::path& root, std::string_view prefix,
                                                bool recursive) {
    std::vector<Source> sources;
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        std::fprintf(stderr, "embed_assets: %s is not a folder\n", root.c_str());
        return std::nullopt;
    }
    const auto add = [&](const fs::directory_entry& entry) {
        std::error_code kind_error;
        if (entry.is_regular_file(kind_error)) {
            const std::string relative = entry.path().lexically_relative(root).generic_string();
            sources.push_back({std::string(prefix) + "/" + relative, entry.path()});
        }
    };
    if (recursive) {
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            add(*it);
        }
    } else {
        for (fs::directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            add(*it);
        }
    }
    if (error) {
        std::fprintf(stderr, "embed_assets: cannot list %s: %s\n", root.c_str(),
                     error.message().c_str());
        return std::nullopt;
    }
    std::ranges::sort(sources, {}, &Source::key);
    return sources;
}

std::optional<std::vector<Packed>> pack_all(const std::vector<Source>& sources) {
    std::vector<Packed> packed(sources.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (size_t i = next++; i < sources.size() && !failed; i = next++) {
            auto bytes = read_file(sources[i].path);
            auto compressed = bytes ? compress(sources[i].key, *bytes) : std::nullopt;
            if (!compressed) {
                std::fprintf(stderr, "embed_assets: cannot read or compress %s\n",
                             sources[i].path.c_str());
                failed = true;
                return;
            }
            packed[i].size = bytes->size();
            packed[i].compressed = std::move(*compressed);
        }
    };
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1,
                                              std::max<size_t>(1, sources.size()));
    std::vector<std::jthread> threads;
    for (size_t i = 1; i < workers; ++i) {
        threads.emplace_back(work);
    }
    work();
    threads.clear();
    if (failed) {
        return std::nullopt;
    }
    return packed;
}

// A C++ string literal holding `text` exactly: anything but plain printable ASCII is written
// as a three-digit octal escape, which cannot run into the character after it.
std::string cpp_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out += escape;
        }
    }
    out += "\"";
    return out;
}

// FNV-1a: a change of the blob must change the text of the assembler file, because the build
// cannot see through .incbin and would otherwise keep the old object file.
uint64_t fnv1a(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string assembler_text(const fs::path& blob_path, std::string_view blob) {
    char digest[80];
    std::snprintf(digest, sizeof digest, "%zu bytes, FNV-1a %016llx", blob.size(),
                  static_cast<unsigned long long>(fnv1a(blob)));
    std::string path_literal = "\"";
    for (const char c : blob_path.string()) {
        if (c == '"' || c == '\\') {
            path_literal.push_back('\\');
        }
        path_literal.push_back(c);
    }
    path_literal += "\"";
    return std::string("/* Generated by embed_assets. Blob: ") + digest +
           ". */\n"
           "    .section .rodata.cartola_embedded,\"a\",%progbits\n"
           "    .globl cartola_embedded_blob\n"
           "    .hidden cartola_embedded_blob\n"
           "    .type cartola_embedded_blob, %object\n"
           "    .balign 16\n"
           "cartola_embedded_blob:\n"
           "    .incbin " +
           path_literal +
           "\n"
           "    .size cartola_embedded_blob, . - cartola_embedded_blob\n"
           "    .section .note.GNU-stack,\"\",%progbits\n";
}

void append_table(std::string& out, std::string_view name, const std::vector<Source>& sources,
                  const std::vector<Packed>& packed, size_t first) {
    if (sources.empty()) {
        return;
    }
    out += "constexpr EmbeddedFile ";
    out += name;
    out += "[] = {\n";
    for (size_t i = 0; i < sources.size(); ++i) {
        const Packed& entry = packed[first + i];
        out += "    {" + cpp_literal(sources[i].key) + ", cartola_embedded_blob + " +
               std::to_string(entry.offset) + ", " + std::to_string(entry.compressed.size()) +
               ", " + std::to_string(entry.size) + "},\n";
    }
    out += "};\n";
}

std::string table_text(const std::vector<Source>& pages, const std::vector<Source>& icons,
                       const std::vector<Packed>& packed, size_t blob_size) {
    std::string out =
        "// Generated by embed_assets from the page build and the icon images.\n"
        "#include \"config/embedded_files.h\"\n\n";
    if (blob_size > 0) {
        out +=
            "extern \"C\" __attribute__((visibility(\"hidden\"))) const uint8_t "
            "cartola_embedded_blob[" +
            std::to_string(blob_size) + "];\n\n";
    }
    out += "namespace cartola {\nnamespace {\n\n";
    append_table(out, "kPageFiles", pages, packed, 0);
    append_table(out, "kIconFiles", icons, packed, pages.size());
    out += "\n}  // namespace\n\n";
    out += "std::span<const EmbeddedFile> embedded_page_files() { return ";
    out += pages.empty() ? "{}" : "kPageFiles";
    out += "; }\n";
    out += "std::span<const EmbeddedFile> embedded_icon_files() { return ";
    out += icons.empty() ? "{}" : "kIconFiles";
    out += "; }\n\n}  // namespace cartola\n";
    return out;
}

int run(const fs::path& out_dir, const fs::path& dist_dir, const fs::path& icons_dir) {
    auto pages = list_sources(dist_dir, "", true);
    auto icons = list_sources(icons_dir, "/icons", false);
    if (!pages || !icons) {
        return 1;
    }
    std::erase_if(*icons, [](const Source& icon) { return !icon.key.ends_with(".png"); });

    std::vector<Source> all = *pages;
    all.insert(all.end(), icons->begin(), icons->end());
    auto packed = pack_all(all);
    if (!packed) {
        return 1;
    }
    std::string blob;
    for (Packed& entry : *packed) {
        entry.offset = blob.size();
        blob += entry.compressed;
    }

    std::error_code error;
    fs::create_directories(out_dir, error);
    if (error) {
        std::fprintf(stderr, "embed_assets: cannot make %s: %s\n", out_dir.c_str(),
                     error.message().c_str());
        return 1;
    }
    const fs::path blob_path = fs::absolute(out_dir / "embedded_blob.bin");
    // The blob before the files that name it: a run that stops in between is redone in full
    // by the next build, since the other outputs are then still the old ones.
    const bool written =
        write_if_changed(blob_path, blob) &&
        write_if_changed(out_dir / "embedded_blob.S", assembler_text(blob_path, blob)) &&
        write_if_changed(out_dir / "embedded_files.cpp",
                         table_text(*pages, *icons, *packed, blob.size()));
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: embed_assets <out-dir> <dist-dir> <icons-dir>\n");
        return 2;
    }
    try {
        return run(argv[1], argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "embed_assets: %s\n", error.what());
        return 1;
    }
}
