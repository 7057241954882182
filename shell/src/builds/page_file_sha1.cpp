#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "builds/build_list.h"

namespace cartola {
namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// An inflate stream that reads the gzip format only (no raw deflate, no zlib header).
class GzipStream {
  public:
    GzipStream() { m_ready = inflateInit2(&m_stream, 16 + MAX_WBITS) == Z_OK; }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    ~GzipStream() {
        if (m_ready) {
            inflateEnd(&m_stream);
        }
    }
    bool ready() const { return m_ready; }
    z_stream& get() { return m_stream; }

  private:
    z_stream m_stream{};
    bool m_ready = false;
};

class Sha1 {
  public:
    Sha1() : m_context(EVP_MD_CTX_new()) {
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha1(), nullptr) == 1;
    }
    void update(const void* data, size_t size) {
        m_ok = m_ok && EVP_DigestUpdate(m_context.get(), data, size) == 1;
    }
    // 40 lower-case hex digits, or empty when the digest could not be made.
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int size = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest.data(), &size) != 1) {
            return {};
        }
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        out.reserve(size * 2);
        for (unsigned int i = 0; i < size; ++i) {
            out.push_back(kHex[digest[i] >> 4]);
            out.push_back(kHex[digest[i] & 15]);
        }
        return out;
    }

  private:
    DigestContext m_context;
    bool m_ok = false;
};

// Feeds the decompressed content of one whole gzip member to the digest. False when the
// bytes are not exactly one complete, valid gzip member: truncated, corrupt, or followed by
// anything else.
bool digest_gunzipped(std::string_view bytes, Sha1& sha1) {
    GzipStream gzip;
    if (!gzip.ready()) {
        return false;
    }
    z_stream& stream = gzip.get();
    std::array<unsigned char, 64 * 1024> chunk{};
    auto next = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    for (;;) {
        if (stream.avail_in == 0 && left > 0) {
            const size_t take = std::min<size_t>(left, UINT_MAX);
            stream.next_in = const_cast<unsigned char*>(next);
            stream.avail_in = static_cast<uInt>(take);
            next += take;
            left -= take;
        }
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        sha1.update(chunk.data(), chunk.size() - stream.avail_out);
        if (status == Z_STREAM_END) {
            return stream.avail_in == 0 && left == 0;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && left == 0) {
            return false;  // the input ended inside the stream
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            return false;
        }
    }
}

}  // namespace

std::string page_file_sha1(std::string_view path, std::string_view bytes) {
    Sha1 sha1;
    if (path.ends_with(".gz")) {
        if (!digest_gunzipped(bytes, sha1)) {
            return {};
        }
    } else {
        sha1.update(bytes.data(), bytes.size());
    }
    return sha1.hex();
}

}  // namespace cartola
