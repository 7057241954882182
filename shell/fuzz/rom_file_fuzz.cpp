// Which names are ROM files: the extension after the last '.' of the last path component,
// not at the name's start, ASCII letters lower-cased, is one of the 21; checked against a
// plain second reading of that rule.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/rom_files.h"
#include "fuzz_check.h"

namespace {

bool reference_is_rom_file(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") {
        return false;
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    static constexpr std::array<std::string_view, 21> kExtensions = {
        "md",  "gb",  "nes", "unh", "fds", "sfc", "smc", "swc", "fig", "gen", "bin",
        "pce", "sgx", "gbc", "sgb", "z64", "v64", "n64", "gba", "agb", "zip"};
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(cartola::is_rom_file(path) == reference_is_rom_file(path));
    return 0;
}
