/*
 * Gives the tests Brotli-compressed bytes and an in-memory asset provider that notes each key
 * before looking it up, so missing keys are recorded too.
 */
#include "test_support.h"

#include <brotli/encode.h>

#include <stdexcept>

namespace cartola::testing {

std::string brotli(std::string_view bytes) {
    // The buffer starts at the worst-case size; size goes in as its capacity and comes back as the
    // length written.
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

std::optional<std::string> FakeAssets::get(std::string_view key) const {
    m_asked.emplace_back(key);
    if (auto found = m_files.find(key); found != m_files.end()) {
        return found->second;
    }
    return std::nullopt;
}

}  // namespace cartola::testing
