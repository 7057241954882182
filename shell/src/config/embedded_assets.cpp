/*
 * Finds embedded files by key with a binary search and unpacks them with Brotli on each request,
 * which relies on the table being sorted by key.
 */
#include "config/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace cartola {

std::optional<std::string> decompress_embedded_file(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    // Goes in as the room available and comes back as the bytes written, so data that unpacks to
    // less than the recorded size is caught below.
    size_t decoded_size = out.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(file.compressed_size, file.compressed, &decoded_size,
                                reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
    if (key.starts_with('/')) {
        key.remove_prefix(1);
    }
    // Every key starts with '/', so the table is sorted by what follows it as well.
    const auto after_slash = [](const EmbeddedFile& file) {
        return file.key.starts_with('/') ? file.key.substr(1) : file.key;
    };
    const auto found = std::ranges::lower_bound(m_files, key, {}, after_slash);
    // The search gives the first key not less than the wanted one, which may be a different key.
    if (found == m_files.end() || after_slash(*found) != key) {
        return std::nullopt;
    }
    return decompress_embedded_file(*found);
}

}  // namespace cartola
