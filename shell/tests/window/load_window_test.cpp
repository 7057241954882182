#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "window_fixture.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The page of the load run. For a minute (and until the test says that it has stopped copying)
// it keeps 64 read_rom calls in flight over every ROM file it has been offered, newly offered
// files first, while loops of its own look through the folders (both kinds of scan), flip the
// three switches and remove folders other than the ROM folder. Every call is counted when made
// and when answered; once the load stops, the page waits (with a deadline, so that a lost
// answer shows as a count rather than a hang) for every answer, switches watching back on,
// reads whatever a last scan still offers, and reports what it read whole and its tallies.
constexpr const char* kLoadPage = R"JS(
const kLoadMs = 60000;
const kInFlight = 64;
const kDrainMs = 60000;

const tally = {made: {}, answered: {}, refused: {}, reads: 0, wrongLength: [], wrongInfo: [],
               wrongScan: []};
let pending = 0;
const count = (table, key) => { table[key] = (table[key] || 0) + 1; };
// Every shell call of the run goes through here; it settles to {ok} or {refused}.
const call = (command, args) => {
  count(tally.made, command);
  pending++;
  return shell.invoke(command, args).then(
    (value) => { pending--; count(tally.answered, command); return {ok: value}; },
    (error) => {
      pending--;
      count(tally.answered, command);
      count(tally.refused, command + ': ' + error);
      return {refused: String(error)};
    });
};

const known = new Map();  // path -> size as offered
const order = [];         // every known path, in the order first offered
const fresh = [];         // offered and not read whole yet
const offeredBy = {event: new Set(), scan: new Set()};
const whole = new Map();  // path -> length of its last whole read
const offer = (files, via) => {
  for (const file of files) {
    if (!known.has(file.path)) {
      order.push(file.path);
      fresh.push(file.path);
    }
    known.set(file.path, file.size);
    offeredBy[via].add(file.path);
  }
};

let running = true;
let inFlight = 0;
let cursor = 0;
const readOne = async (path) => {
  const answer = await call('read_rom', {path});
  if (answer.ok !== undefined) {
    tally.reads++;
    whole.set(path, answer.ok.byteLength);
    if (answer.ok.byteLength !== known.get(path) && tally.wrongLength.length < 20) {
      tally.wrongLength.push([path, answer.ok.byteLength, known.get(path)]);
    }
  }
  return answer;
};
const pump = () => {
  while (running && inFlight < kInFlight && order.length > 0) {
    const path = fresh.length > 0 ? fresh.shift() : order[cursor++ % order.length];
    inFlight++;
    readOne(path).then(() => { inFlight--; pump(); });
  }
};

// An answer of set_option or remove_folder must still list the ROM folder, and never a folder
// that was just removed.
const checkInfo = (what, answer, removed) => {
  const folders = answer.ok && answer.ok.folders;
  if (!Array.isArray(folders) || !folders.includes(ROMS) ||
      (removed !== undefined && folders.includes(removed))) {
    if (tally.wrongInfo.length < 20) tally.wrongInfo.push([what, answer]);
  }
};
const loop = async (ms, step) => {
  for (let i = 0; running; i++) {
    await step(i);
    await sleep(ms);
  }
};
const switches = [['watch', false], ['mediaKeys', false], ['watch', true], ['updateCheck', true],
                  ['mediaKeys', true], ['updateCheck', false]];

const copiesDone = async () => {
  try {
    return (await (await fetch('/copies-done.txt')).text()) === 'done';
  } catch (error) {
    return false;
  }
};

(async () => {
  await shell.listen('rt-files', (files) => { offer(files, 'event'); pump(); });
  const first = await call('scan', {all: true});
  offer(first.ok || [], 'scan');
  await report('started', order.length);
  const started = Date.now();
  pump();
  const loops = [
    // New files come from the slow look, so that the watch has its chance to offer them first.
    loop(3000, async () => { offer((await call('scan', {all: false})).ok || [], 'scan'); pump(); }),
    // The fast look lists everything again: it must hold every file known before it began.
    loop(400, async () => {
      const before = order.slice();
      const answer = await call('scan', {all: true});
      const listed = new Set((answer.ok || []).map((file) => file.path));
      const missing = before.filter((path) => !listed.has(path));
      if (missing.length > 0 && tally.wrongScan.length < 20) tally.wrongScan.push(missing);
    }),
    loop(300, async (i) => {
      const [key, value] = switches[i % switches.length];
      checkInfo(key, await call('set_option', {key, value}));
    }),
    loop(500, async (i) => {
      const path = DUMMIES[i % DUMMIES.length];
      checkInfo('remove ' + path, await call('remove_folder', {path}), path);
    }),
  ];
  while (Date.now() - started < kLoadMs || !(await copiesDone())) await sleep(1000);
  running = false;
  const loadMs = Date.now() - started;
  const drainDeadline = Date.now() + kDrainMs;
  while (pending > 0 && Date.now() < drainDeadline) await sleep(100);
  await report('load', {ms: loadMs, pending, made: tally.made, answered: tally.answered});
  if (pending > 0) {
    await report('done', true);
    return;
  }
  await Promise.all(loops);

  // Watching ends on; whatever was copied while it was off is found by a last look.
  for (const [key, value] of [['watch', true], ['mediaKeys', true], ['updateCheck', false]]) {
    checkInfo(key, await call('set_option', {key, value}));
  }
  offer((await call('scan', {all: false})).ok || [], 'scan');
  await Promise.all(fresh.splice(0).map(readOne));

  for (const [path, length] of whole) await report('whole', [path, length]);
  for (const via of ['event', 'scan']) {
    for (const path of offeredBy[via]) await report('offered', [via, path]);
  }
  await report('tally', {pending, info: await shell.invoke('desktop_info'), ...tally});
  await report('done', true);
})().catch((error) => report('failed', String(error)));
)JS";

// Bytes that differ from file to file, so that a mix-up of two files would show in a length.
std::string rom_bytes(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) & 0xff);
    }
    return bytes;
}

struct OnDisk {
    uint64_t size;
    uint64_t modified;
};

OnDisk on_disk(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {static_cast<uint64_t>(info.st_size),
            info.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(info.st_mtim.tv_sec)};
}

// A ROM folder of files of many lengths, folders for the page to remove, and the load page.
class LoadTest : public WindowTest {
  protected:
    void SetUp() override {
        // Lengths around the page's own limits: empty, tiny, just either side of the length that
        // the page's process still reads on its main thread, and several megabytes.
        const size_t lengths[] = {0,      1,       100,     4096,    65536, 262144,
                                  262145, 1 << 20, 3 << 20, 5 << 20, 777,   12345,
                                  100000, 2 << 20, 50,      999999,  8192,  300000};
        for (size_t i = 0; i < std::size(lengths); ++i) {
            const fs::path folder = i % 3 == 0   ? m_roms
                                    : i % 3 == 1 ? m_roms / "sub"
                                                 : m_roms / "sub" / "deep";
            const fs::path rom = folder / ("rom" + std::to_string(i) + ".sfc");
            write_file(rom, rom_bytes(lengths[i], static_cast<int>(i)));
            m_initial.insert(rom.string());
        }
        write_file(m_roms / "notes.txt", "not a ROM");
        // Folders that the page removes, with no ROMs in them, so that no read of the run is ever
        // refused; one of them does not exist.
        std::vector<std::string> dummies;
        for (const char* name : {"other0", "other1", "gone", "other2"}) {
            const fs::path folder = m_program->root() / name;
            if (std::string(name) != "gone") {
                write_file(folder / "notes.txt", "no ROMs here");
            }
            dummies.push_back(folder.string());
        }
        json folders = json::array({m_roms.string()});
        for (const auto& dummy : dummies) {
            folders.push_back(dummy);
        }
        // Texts that were never listed are removed too: each still saves and restarts the watch.
        dummies.push_back(m_roms.string() + "2");
        dummies.push_back(m_roms.string() + "/");
        write_file(m_program->data_folder() / "settings.json",
                   json{{"folders", folders}, {"updateCheck", false}}.dump());
        stage_page(std::string(kPageHelpers) + "const ROMS = " + json(m_roms.string()).dump() +
                   ";\nconst DUMMIES = " + json(dummies).dump() + ";\n" + kLoadPage);
    }

    // Starts the shell and waits until the page has begun its load.
    std::unique_ptr<ShellProcess> start_load() {
        auto shell = start();
        EXPECT_TRUE(wait_for_window(*shell));
        EXPECT_TRUE(
            wait_for_log_line("page: check started " + std::to_string(m_initial.size()), 60s))
            << read_text(m_program->data_folder() / "log.txt");
        return shell;
    }

    // Moves the next ROM file of the stream into the watched folder: written beside the
    // folders and moved in whole, so that its length never changes once it is in a ROM
    // folder; some land in folders made just now. Gives its path.
    fs::path copy_in(int n) {
        const size_t copy_lengths[] = {1, 777, 4096, 262145, 1 << 20, 12345, 3 << 20, 500};
        const fs::path folder = n % 4 == 3 ? m_roms / ("new" + std::to_string(n / 8)) : m_roms;
        fs::create_directories(folder);
        const fs::path staging = m_program->root() / "incoming.tmp";
        write_file(staging, rom_bytes(copy_lengths[n % std::size(copy_lengths)], 1000 + n));
        const fs::path rom = folder / ("copy" + std::to_string(n) + ".gba");
        fs::rename(staging, rom);
        return rom;
    }

    const fs::path m_roms = m_program->root() / "roms";
    std::set<std::string> m_initial;
};

// For a minute, 64 reads at once, scans, switches flipped, folders removed and ROM files copied
// into the watched folder, all through the real window: every call is answered, the program
// ends cleanly, and the seen list it leaves holds exactly what the page read whole.
TEST_F(LoadTest, ALoadOfReadsScansSwitchesRemovalsAndCopiesLosesNothing) {
    const fs::path& roms = m_roms;
    auto shell = start_load();
    ASSERT_FALSE(HasFailure());

    std::set<std::string> copied;
    // Fifty seconds of copies: the page goes on for at least a minute and ends only once it
    // has been told that no more come.
    const auto copy_until = std::chrono::steady_clock::now() + 50s;
    for (int n = 0; std::chrono::steady_clock::now() < copy_until; ++n) {
        const fs::path rom = copy_in(n);
        copied.insert(rom.string());
        // The records are replaced whole while the load goes on: whenever they are looked at,
        // they can be read, and the ROM folder stays listed.
        const auto settings =
            json::parse(read_text(m_program->data_folder() / "settings.json"), nullptr, false);
        const json listed = settings.is_object() ? settings.value("folders", json()) : json();
        EXPECT_TRUE(listed.is_array() &&
                    std::find(listed.begin(), listed.end(), roms.string()) != listed.end())
            << settings.dump();
        if (const auto seen = read_file(m_program->data_folder() / "seen.json")) {
            EXPECT_TRUE(json::parse(*seen, nullptr, false).is_object()) << *seen;
        }
        std::this_thread::sleep_for(350ms);
    }
    write_file(m_program->data_folder() / "web" / "copies-done.txt", "done");

    // A minute of load, then up to a minute for the last answers, then the last pass.
    ASSERT_TRUE(wait_for_log_line("page: check done true", 240s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);

    for (const auto& line : log_lines()) {
        EXPECT_EQ(line.find("CRASH: "), std::string::npos) << line;
    }
    auto checks = page_check_lists();
    ASSERT_EQ(checks.count("failed"), 0u) << checks["failed"].at(0);
    const json load = json::parse(checks.at("load").at(0));
    ASSERT_EQ(load.at("pending"), 0) << load.dump();
    EXPECT_EQ(load.at("made"), load.at("answered")) << load.dump();
    for (const char* command : {"read_rom", "scan", "set_option", "remove_folder"}) {
        EXPECT_GT(load.at("made").value(command, 0), 0) << command;
    }
    const json tally = json::parse(checks.at("tally").at(0));
    EXPECT_EQ(tally.at("pending"), 0);
    EXPECT_EQ(tally.at("made"), tally.at("answered"));
    // Nothing was ever in the way of a call: every file stays whole and inside the ROM folder.
    EXPECT_EQ(tally.at("refused"), json::object()) << tally.at("refused").dump();
    EXPECT_EQ(tally.at("wrongLength"), json::array()) << tally.at("wrongLength").dump();
    EXPECT_EQ(tally.at("wrongInfo"), json::array()) << tally.at("wrongInfo").dump();
    EXPECT_EQ(tally.at("wrongScan"), json::array()) << tally.at("wrongScan").dump();
    EXPECT_EQ(tally.at("info").at("folders"), json::array({roms.string()}));
    EXPECT_EQ(tally.at("info").at("watch"), true);

    std::map<std::string, uint64_t> whole;
    for (const auto& text : checks["whole"]) {
        const json entry = json::parse(text);
        whole[entry.at(0).get<std::string>()] = entry.at(1).get<uint64_t>();
    }
    std::set<std::string> offered;
    size_t offered_by_event = 0;
    for (const auto& text : checks["offered"]) {
        const json entry = json::parse(text);
        offered.insert(entry.at(1).get<std::string>());
        offered_by_event += entry.at(0) == "event";
    }
    // Some of the copies reached the page through the watch, before any look found them.
    EXPECT_GT(offered_by_event, 0u);
    const std::set<std::string>* groups[] = {&m_initial, &copied};
    for (const auto* group : groups) {
        for (const auto& path : *group) {
            EXPECT_TRUE(offered.contains(path)) << path;
            EXPECT_TRUE(whole.contains(path)) << path;
        }
    }

    // The seen list holds exactly the files read whole, each with its length and time on disk.
    const json seen = json::parse(read_text(m_program->data_folder() / "seen.json"));
    json expected = json::object();
    for (const auto& [path, length] : whole) {
        const OnDisk disk = on_disk(path);
        EXPECT_EQ(length, disk.size) << path;
        expected[path] = json::array({disk.size, disk.modified});
    }
    EXPECT_EQ(seen, expected);

    const json settings = json::parse(read_text(m_program->data_folder() / "settings.json"));
    EXPECT_EQ(settings, (json{{"folders", {roms.string()}},
                              {"watch", true},
                              {"mediaKeys", true},
                              {"updateCheck", false}}));
    std::cout << "load: " << load.dump() << "; " << copied.size() << " files copied in, "
              << offered_by_event << " offered by the watch\n";
}

// Closing the window while 64 reads are in flight and files are being copied in ends the
// program cleanly, and the seen list it saves on the way out is whole and true to the disk.
TEST_F(LoadTest, ClosingTheWindowDuringTheLoadEndsCleanly) {
    auto shell = start_load();
    ASSERT_FALSE(HasFailure());
    for (int n = 0; n < 15; ++n) {
        copy_in(n);
        std::this_thread::sleep_for(350ms);
    }
    ASSERT_EQ(close_and_wait(*shell), 0) << read_text(m_program->data_folder() / "log.txt");

    const auto lines = log_lines();
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("CRASH: "), std::string::npos) << line;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(message_of(lines.back()), "Cartola closed");
    const json seen = json::parse(read_text(m_program->data_folder() / "seen.json"));
    for (const auto& path : m_initial) {
        EXPECT_TRUE(seen.contains(path)) << path;
    }
    for (const auto& [path, entry] : seen.items()) {
        const OnDisk disk = on_disk(path);
        EXPECT_EQ(entry, json::array({disk.size, disk.modified})) << path;
    }
}

}  // namespace
}  // namespace cartola::testing
