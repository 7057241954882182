// The page protocol's keys and the page-file provider's check: a request address becomes a
// key, and a key that is not a plain relative path never reads from the build folder. The
// build folder sits inside a data folder beside a file that must never be served.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "builds/page_file_provider.h"
#include "fuzz_check.h"
#include "platform/page_protocol.h"

namespace {

namespace fs = std::filesystem;

class MarkedEmbedded : public cartola::platform::AssetProvider {
  public:
    std::optional<std::string> get(std::string_view key) const override {
        return "embedded:" + std::string(key);
    }
};

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Fixture {
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "cartola-page-key-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        const fs::path web = root / "data" / "web";
        // Every file inside says where it is; the ones outside say "outside".
        for (const char* file : {"index.html", "a/b.json", "recipes/snes/X.json.gz", "a/.b"}) {
            write(web / file, std::string("inside:") + file);
        }
        write(root / "data" / "settings.json", "outside");
        write(root / "secret", "outside");
        std::error_code ignored;
        fs::create_symlink(root / "secret", web / "link", ignored);
        fs::create_directory_symlink(root, web / "up", ignored);
        auto cell = std::make_shared<cartola::PageFolderCell>();
        cell->folder = web;
        provider =
            std::make_unique<cartola::PageFileProvider>(std::make_shared<MarkedEmbedded>(), cell);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    std::unique_ptr<cartola::PageFileProvider> provider;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The key the protocol derives from an address is itself a key like any other.
    for (const std::string& key :
         {cartola::platform::page_request_key(input), std::string(input)}) {
        const std::optional<std::string> answer = fixture.provider->get(key);
        FUZZ_CHECK(answer.has_value());
        FUZZ_CHECK(!answer->starts_with("outside"));
        std::string_view relative = key;
        while (relative.starts_with('/')) {
            relative.remove_prefix(1);
        }
        if (!cartola::is_plain_relative_path(relative)) {
            FUZZ_CHECK(*answer == "embedded:" + key);
        }
    }
    return 0;
}
