#include "startup/seen_list.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file_io.h"
#include "base/json_text.h"
#include "platform/thread.h"
#include "startup/log.h"
#include "startup/state.h"

namespace cartola {
namespace {

constexpr char kSeenName[] = "seen.json";
constexpr size_t kMinSlots = 16;
// Paths are stored in chunks of at least this size; a loaded list gets one chunk for all.
constexpr size_t kChunkBytes = 64 * 1024;

uint64_t hash_path(std::string_view path) {
    return std::hash<std::string_view>{}(path);
}

uint32_t tag_of(uint64_t hash) {
    return static_cast<uint32_t>(hash >> 32);
}

// True when the text holds a byte that JSON must escape: a control character, a quotation
// mark or a backslash. Paths almost never do, so the writer checks sixteen bytes at a time
// (the compiler's portable vector types become SSE2 or NEON compares) and copies the path as
// it is; the few that do go through append_json_string.
bool needs_escape(std::string_view text) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    const char* at = text.data();
    const char* const end = at + text.size();
    for (; end - at >= 16; at += 16) {
        Bytes bytes;
        std::memcpy(&bytes, at, sizeof bytes);
        const auto hits = (bytes < 0x20) | (bytes == '"') | (bytes == '\\');
        uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if ((halves[0] | halves[1]) != 0) {
            return true;
        }
    }
    for (; at < end; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c < 0x20 || c == '"' || c == '\\') {
            return true;
        }
    }
    return false;
}

// Lists of at least this many entries are written by several threads, at most this many.
constexpr size_t kParallelFrom = 64 * 1024;
constexpr size_t kMaxWriterThreads = 4;

struct CountingSink {
    size_t length = 0;
    void put(char) { ++length; }
    void put(std::string_view text) { length += text.size(); }
};

struct CopyingSink {
    char* at;
    void put(char c) { *at++ = c; }
    void put(std::string_view text) { at = std::copy(text.begin(), text.end(), at); }
};

// Writes members of "seen.json", each with a comma after it: the quoted path, a colon and
// [size,modified]. The same code measures the text and writes it, so the two always agree.
template <class Sink>
struct MemberWriter {
    Sink sink;
    std::string escaped;  // the few paths that need escapes

    template <class Record>
    void write(const Record& record) {
        const std::string_view path(record.path, record.length);
        if (needs_escape(path)) {
            escaped.clear();
            append_json_string(escaped, path);
            sink.put(escaped);
        } else {
            sink.put('"');
            sink.put(path);
            sink.put('"');
        }
        char numbers[2 * 20 + 5];
        char* at = numbers;
        *at++ = ':';
        *at++ = '[';
        at = std::to_chars(at, at + 20, record.entry.size).ptr;
        *at++ = ',';
        at = std::to_chars(at, at + 20, record.entry.modified).ptr;
        *at++ = ']';
        *at++ = ',';
        sink.put(std::string_view(numbers, static_cast<size_t>(at - numbers)));
    }
};

// Saves of the seen list run one after another, from the copy to the rename, so a save that
// copied an older list can never overwrite the file after a save of a newer one.
std::mutex g_save_lock;

namespace ondemand = simdjson::ondemand;

// Reads [size, modified]: exactly two unsigned integers. simdjson refuses signs, fractions and
// exponents for an unsigned integer, and numbers beyond 64 bits.
bool read_entry(ondemand::value value, SeenEntry& entry) {
    ondemand::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        return false;
    }
    uint64_t numbers[2] = {};
    size_t count = 0;
    for (auto element : array) {
        if (count == 2 || element.get_uint64().get(numbers[count]) != simdjson::SUCCESS) {
            return false;
        }
        ++count;
    }
    if (count != 2) {
        return false;
    }
    entry = SeenEntry{numbers[0], numbers[1]};
    return true;
}

// The key of a member as text. Paths seldom hold a backslash, and without one the key's
// bytes in the document are its text: they are taken as they stand, without the copy into
// simdjson's string buffer that unescaping needs. The first stage of the parse has already
// made sure that every string is closed, valid UTF-8 and free of raw control characters.
bool read_key(ondemand::field& field, const char* text_end, std::string_view& key) {
    const char* start = field.key().raw();
    const auto left = static_cast<size_t>(text_end - start);
    const void* quote = std::memchr(start, '"', left);
    if (quote == nullptr) {
        return false;
    }
    const auto length = static_cast<size_t>(static_cast<const char*>(quote) - start);
    if (std::memchr(start, '\\', length) == nullptr) {
        key = std::string_view(start, length);
        return true;
    }
    return field.unescaped_key().get(key) == simdjson::SUCCESS;
}

}  // namespace

struct SeenList::Chunk {
    explicit Chunk(size_t capacity)
        : bytes(std::make_unique_for_overwrite<char[]>(capacity)), capacity(capacity) {}
    std::unique_ptr<char[]> bytes;
    size_t capacity;
    size_t used = 0;
};

size_t SeenList::probe(std::string_view path, uint64_t hash) const {
    const size_t mask = m_slots.size() - 1;
    const uint32_t tag = tag_of(hash);
    const auto low = static_cast<uint32_t>(hash);
    for (size_t i = low & mask;; i = (i + 1) & mask) {
        const Slot slot = m_slots[i];
        if (slot == 0) {
            return i;
        }
        if (static_cast<uint32_t>(slot >> 32) == tag) {
            const Record& record = m_records[static_cast<uint32_t>(slot) - 1];
            if (record.hash_low == low && std::string_view(record.path, record.length) == path) {
                return i;
            }
        }
    }
}

void SeenList::rehash(size_t slot_count) {
    const std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(slot_count, 0));
    const size_t mask = slot_count - 1;
    for (const Slot slot : old) {
        if (slot == 0) {
            continue;
        }
        size_t i = m_records[static_cast<uint32_t>(slot) - 1].hash_low & mask;
        while (m_slots[i] != 0) {
            i = (i + 1) & mask;
        }
        m_slots[i] = slot;
    }
}

const char* SeenList::store(std::string_view path, size_t room_wanted) {
    const size_t room = std::max(path.size(), room_wanted);
    // A chunk shared with a copy of this list is left as it is: the copy might add paths of
    // its own there. Its count can only be 1 when no copy holds it any more.
    if (m_chunks.empty() || m_chunks.back().use_count() != 1 ||
        m_chunks.back()->capacity - m_chunks.back()->used < room) {
        m_chunks.push_back(std::make_shared<Chunk>(std::max(kChunkBytes, room)));
    }
    Chunk& tail = *m_chunks.back();
    char* at = tail.bytes.get() + tail.used;
    if (!path.empty()) {
        std::memcpy(at, path.data(), path.size());
    }
    tail.used += path.size();
    return at;
}

void SeenList::reserve(size_t entries, size_t path_bytes) {
    if (path_bytes > 0) {
        store({}, path_bytes);
    }
    m_records.reserve(entries);
    const size_t wanted = std::bit_ceil(std::max(kMinSlots, entries * 2));
    if (wanted > m_slots.size()) {
        rehash(wanted);
    }
}

std::optional<SeenEntry> SeenList::find(std::string_view path) const {
    if (m_slots.empty()) {
        return std::nullopt;
    }
    const Slot slot = m_slots[probe(path, hash_path(path))];
    if (slot == 0) {
        return std::nullopt;
    }
    return m_records[static_cast<uint32_t>(slot) - 1].entry;
}

void SeenList::put(std::string_view path, SeenEntry entry) {
    put_hashed(path, hash_path(path), entry);
}

void SeenList::prefetch_slot(uint64_t hash) const {
    if (!m_slots.empty()) {
        __builtin_prefetch(&m_slots[static_cast<uint32_t>(hash) & (m_slots.size() - 1)]);
    }
}

void SeenList::put_hashed(std::string_view path, uint64_t hash, SeenEntry entry) {
    // Keep the table at most half full, so that probes stay short.
    if ((m_records.size() + 1) * 2 > m_slots.size()) {
        rehash(std::max(kMinSlots, m_slots.size() * 2));
    }
    const size_t i = probe(path, hash);
    if (m_slots[i] != 0) {
        m_records[static_cast<uint32_t>(m_slots[i]) - 1].entry = entry;
        return;
    }
    m_records.push_back(Record{store(path, 0), static_cast<uint32_t>(path.size()),
                               static_cast<uint32_t>(hash), entry});
    m_slots[i] = (static_cast<uint64_t>(tag_of(hash)) << 32) | m_records.size();
}

// Fills a list from the text of "seen.json". The entries go into the table in small
// batches, each slot asked for from memory as soon as its path is known: at the size of a whole
// collection the table is far larger than the cache, and one wait per entry would otherwise
// be most of the load.
class SeenFileReader {
  public:
    static std::optional<SeenList> read(simdjson::padded_string_view text) {
        ondemand::parser parser;
        ondemand::document document;
        if (parser.iterate(text).get(document) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        ondemand::object object;
        if (document.get_object().get(object) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        const char* const text_end = text.data() + text.size();
        SeenFileReader reader;
        // The paths cannot take more room than the text; the entry count is a guess from the
        // typical length of a member, and the table grows if it is short.
        reader.m_seen.reserve(text.size() / 128, text.size());
        for (auto member : object) {
            ondemand::field field;
            Pending& pending = reader.m_batch[reader.m_pending];
            if (std::move(member).get(field) != simdjson::SUCCESS ||
                !read_key(field, text_end, pending.path) ||
                !read_entry(field.value(), pending.entry)) {
                return std::nullopt;
            }
            reader.add_pending();
        }
        // The iteration above ends at the object's closing brace; anything but whitespace
        // after it is a token of its own, which makes the document invalid.
        const char* rest = nullptr;
        if (document.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) {
            return std::nullopt;
        }
        reader.flush();
        return std::move(reader.m_seen);
    }

  private:
    static constexpr size_t kBatch = 16;
    // A path read from the document; its bytes stay valid until the parser is dropped.
    struct Pending {
        std::string_view path;
        uint64_t hash = 0;
        SeenEntry entry;
    };

    void add_pending() {
        Pending& pending = m_batch[m_pending++];
        pending.hash = hash_path(pending.path);
        m_seen.prefetch_slot(pending.hash);
        if (m_pending == kBatch) {
            flush();
        }
    }

    // In document order, so that of two equal paths the later one wins.
    void flush() {
        for (size_t i = 0; i < m_pending; ++i) {
            m_seen.put_hashed(m_batch[i].path, m_batch[i].hash, m_batch[i].entry);
        }
        m_pending = 0;
    }

    SeenList m_seen;
    std::array<Pending, kBatch> m_batch;
    size_t m_pending = 0;
};

std::optional<SeenList> parse_seen_list(std::string_view text) {
    try {
        const simdjson::padded_string padded(text);
        return SeenFileReader::read(padded);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SeenList load_seen_list(const std::filesystem::path& data_folder) {
    // Read with simdjson's padding in place, so that the parse needs no copy of the text.
    const auto text = read_whole_file(data_folder / kSeenName, simdjson::SIMDJSON_PADDING);
    if (!text) {
        return SeenList{};
    }
    try {
        return SeenFileReader::read(simdjson::padded_string_view(*text)).value_or(SeenList{});
    } catch (const std::exception&) {
        return SeenList{};
    }
}

std::string serialise_seen_list(const SeenList& seen) {
    const std::vector<SeenList::Record>& records = seen.m_records;
    // A whole collection is written in a few parts at once: most of the time goes into
    // reading the paths from memory and into the first touch of the new text's pages, and
    // both scale with the threads. A small list is not worth a thread.
    const size_t parts =
        records.size() < kParallelFrom
            ? 1
            : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWriterThreads);
    auto part_begin = [&](size_t part) { return records.size() * part / parts; };
    auto run_parts = [&](const auto& work) {
        std::vector<std::jthread> helpers;
        for (size_t part = 1; part < parts; ++part) {
            try {
                helpers.push_back(platform::start_thread([&work, part] { work(part); }));
            } catch (const std::system_error&) {
                work(part);
            }
        }
        work(0);
    };

    // First the exact length of each part, measured by the same code that writes it.
    std::vector<size_t> lengths(parts, 0);
    run_parts([&](size_t part) {
        MemberWriter<CountingSink> writer;
        for (size_t i = part_begin(part); i < part_begin(part + 1); ++i) {
            writer.write(records[i]);
        }
        lengths[part] = writer.sink.length;
    });
    size_t total = 1;
    for (const size_t length : lengths) {
        total += length;
    }
    total = std::max<size_t>(total, 2);

    std::string out;
    out.resize_and_overwrite(total, [&](char* const start, size_t) {
        start[0] = '{';
        run_parts([&](size_t part) {
            size_t offset = 1;
            for (size_t before = 0; before < part; ++before) {
                offset += lengths[before];
            }
            MemberWriter<CopyingSink> writer{CopyingSink{start + offset}, {}};
            for (size_t i = part_begin(part); i < part_begin(part + 1); ++i) {
                writer.write(records[i]);
            }
        });
        // The comma after the last member becomes the closing brace.
        start[total - 1] = '}';
        return total;
    });
    return out;
}

void save_seen_list(State& state) {
    std::lock_guard save_guard(g_save_lock);
    if (!state.seen_changed.exchange(false)) {
        return;
    }
    SeenList copy;
    {
        std::lock_guard guard(state.seen_lock);
        copy = state.seen;
    }
    const auto target = state.data_folder / kSeenName;
    if (auto saved = replace_file(target, temp_sibling(target), serialise_seen_list(copy));
        !saved) {
        write_log_line("could not save seen.json: " + saved.error().text);
    }
}

void load_seen_list_in_background(State& state) {
    state.seen_lock.begin_loading();
    platform::start_thread([&state] {
        // The loader alone touches the list until loaded() lets the others in.
        state.seen = load_seen_list(state.data_folder);
        state.seen_lock.loaded();
    }).detach();
}

}  // namespace cartola
