// The file names of a downloaded build list: a name the download accepts stays inside the
// folder it is written to, names no other file than the one it spells, and has no part that
// is empty or "..".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "builds/page_file_provider.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    if (!cartola::is_plain_relative_path(name)) {
        return 0;
    }
    // The system ends a name at a NUL: it would name another file than the one listed.
    FUZZ_CHECK(name.find('\0') == std::string_view::npos);
    FUZZ_CHECK(!name.starts_with('/'));
    FUZZ_CHECK(name.find("//") == std::string_view::npos);
    const std::filesystem::path folder = "/data/web-next";
    const std::filesystem::path joined = (folder / std::filesystem::path(name)).lexically_normal();
    const std::filesystem::path inside = joined.lexically_relative(folder);
    // "." parts are allowed; a name of only such parts names the folder itself, which no file
    // can be written over.
    FUZZ_CHECK(!inside.empty() && *inside.begin() != "..");
    for (const auto& part : std::filesystem::path(name)) {
        FUZZ_CHECK(!part.empty() && part != "..");
    }
    return 0;
}
