#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cartola {

struct State;

struct SeenEntry {
    uint64_t size = 0;      // bytes
    uint64_t modified = 0;  // whole seconds since 1970, 0 before

    bool operator==(const SeenEntry&) const = default;
};

// The ROM files the page has read: path text to size and modification time. Built for the
// size of a whole collection (a million entries): the paths live in a few large chunks, the
// entries in one dense array, and an open-addressed table of small slots points into it, so
// loading, copying and looking up cost no allocation per entry. Entries are never removed, so
// the dense array needs no holes and a path's bytes never change once stored: a copy shares
// the chunks instead of copying the paths, which keeps the copy that a save takes under the
// seen lock short.
class SeenList {
  public:
    std::optional<SeenEntry> find(std::string_view path) const;
    // Adds the entry, or replaces the one with the same path.
    void put(std::string_view path, SeenEntry entry);
    size_t size() const { return m_records.size(); }
    bool empty() const { return m_records.empty(); }
    // Makes room for this many entries and bytes of paths, so that filling the list up to
    // there allocates nothing more.
    void reserve(size_t entries, size_t path_bytes);

    // Visits every entry, in the order the paths were first added.
    template <class F>
    void for_each(F&& visit) const {
        for (const Record& record : m_records) {
            visit(std::string_view(record.path, record.length), record.entry);
        }
    }

  private:
    friend std::string serialise_seen_list(const SeenList& seen);
    friend class SeenFileReader;

    struct Chunk;
    struct Record {
        const char* path = nullptr;  // inside one of m_chunks
        uint32_t length = 0;
        uint32_t hash_low = 0;  // the low half of the path's hash, which places it in the table
        SeenEntry entry;
    };
    // A slot is 0 when empty, else the record's index plus one in its low half and the high
    // half of the path's hash in its upper half, so most probes that miss never touch the
    // record itself.
    using Slot = uint64_t;

    // The slot that holds `path`, or the empty slot where it would go.
    size_t probe(std::string_view path, uint64_t hash) const;
    void put_hashed(std::string_view path, uint64_t hash, SeenEntry entry);
    // Asks the processor to fetch the first slot that a path of this hash probes, so that
    // a batch of insertions waits for memory once rather than once per entry.
    void prefetch_slot(uint64_t hash) const;
    void rehash(size_t slot_count);
    // Copies the path's bytes into the last chunk, or into a new one when the last is full or
    // shared with a copy of this list.
    const char* store(std::string_view path, size_t room_wanted);

    std::vector<std::shared_ptr<Chunk>> m_chunks;
    std::vector<Record> m_records;
    std::vector<Slot> m_slots;  // a power of two in size, at most half full
};

// Reads "seen.json" from the data folder; missing, unreadable or not valid gives an empty list.
SeenList load_seen_list(const std::filesystem::path& data_folder);

// Starts loading "seen.json" into the state's seen list on a thread of its own. Until the list
// is whole, taking the seen lock waits for it, so the window and the page start without waiting
// for a whole collection's list, and no one sees it half-loaded.
void load_seen_list_in_background(State& state);

// The strict reader of "seen.json": an object of path texts to [size, modified], both
// unsigned integers, with nothing but whitespace after it. A path given twice keeps its last
// value.
std::optional<SeenList> parse_seen_list(std::string_view text);

// The compact text of "seen.json": no whitespace anywhere.
std::string serialise_seen_list(const SeenList& seen);

// Writes "seen.json" through "seen.tmp" when the list changed since the last save; a failure
// is logged as "could not save seen.json: {}". The seen lock is held only to copy the list.
// Saves run one after another, so an older copy never lands after a newer one.
void save_seen_list(State& state);

}  // namespace cartola
