#include "commands/rom_files.h"

#include <charconv>

#include "base/json_text.h"
#include "base/path_text.h"

namespace cartola {
namespace {

// Packs an extension of up to three bytes into one number, so that the test against the known
// extensions is a handful of integer comparisons. The leading 1 keeps the length in the number:
// without it, "\0gb" would pack like "gb".
constexpr uint32_t pack(std::string_view extension) {
    uint32_t key = 1;
    for (char c : extension) {
        key = (key << 8) | static_cast<uint8_t>(c);
    }
    return key;
}

constexpr uint32_t kRomExtensions[] = {
    pack("md"),  pack("gb"),  pack("nes"), pack("unh"), pack("fds"), pack("sfc"), pack("smc"),
    pack("swc"), pack("fig"), pack("gen"), pack("bin"), pack("pce"), pack("sgx"), pack("gbc"),
    pack("sgb"), pack("z64"), pack("v64"), pack("n64"), pack("gba"), pack("agb"), pack("zip"),
};

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view file_name_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") {
        return {};
    }
    return name;
}

bool is_rom_file_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    // No dot, or a dot only at the start (".nes" is a hidden file without an extension).
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view extension = name.substr(dot + 1);
    // Every known extension has two or three characters, all ASCII, so a longer, shorter or
    // non-ASCII extension (which includes one that is not valid UTF-8) cannot match.
    if (extension.size() < 2 || extension.size() > 3) {
        return false;
    }
    uint32_t key = 1;
    for (char c : extension) {
        key = (key << 8) | static_cast<uint8_t>(ascii_lower(c));
    }
    for (uint32_t known : kRomExtensions) {
        if (key == known) {
            return true;
        }
    }
    return false;
}

bool is_rom_file(std::string_view path) {
    const std::string_view name = file_name_of(path);
    return !name.empty() && is_rom_file_name(name);
}

RomFile make_rom_file(std::string_view path, uint64_t size) {
    return make_rom_file_from_text(lossy_utf8(path), size);
}

RomFile make_rom_file_from_text(std::string path_text, uint64_t size) {
    // The replacement character holds no '/', so the name of the text form is the text form
    // of the name.
    std::string name(file_name_of(path_text));
    return RomFile{std::move(path_text), std::move(name), size};
}

std::string serialise_rom_files(std::span<const RomFile> files) {
    std::string out;
    size_t estimate = 2;
    for (const RomFile& file : files) {
        estimate += file.path.size() + file.name.size() + 48;
    }
    out.reserve(estimate);
    out.push_back('[');
    for (size_t i = 0; i < files.size(); ++i) {
        const RomFile& file = files[i];
        if (i != 0) {
            out.push_back(',');
        }
        out.append("{\"path\":");
        append_json_string(out, file.path);
        out.append(",\"name\":");
        append_json_string(out, file.name);
        out.append(",\"size\":");
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, file.size).ptr;
        out.append(digits, end);
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

}  // namespace cartola
