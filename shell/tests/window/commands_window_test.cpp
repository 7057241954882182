/*
 * Runs the shell with a real web view and checks its commands from the page's side. A test stages
 * a page whose script invokes commands and reports each outcome under a name, starts the shell,
 * waits for the final "done", and closes it. Only then does it compare the reports from
 * page_checks(), the log and the files in the data folder with exact texts. The fixture's ROM
 * folder is shared by the tests' scripts, and paths are spliced into those scripts as they stand.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "window_fixture.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

// ROM folders holding every kind of entry the commands meet: ROMs, other files, a link out of
// the folder, a FIFO, a folder outside.
class PageCommandsTest : public WindowTest {
  protected:
    // Only "roms" is listed in the settings, so "roms2" and secret.sfc count as outside although
    // they lie beside it. The settings must be written before start(), because the shell is
    // expected to report this folder and updateCheck false.
    void SetUp() override {
        m_roms = m_program->root() / "roms";
        fs::create_directories(m_roms / "sub");
        fs::create_directories(m_program->root() / "roms2");
        // 14 letters and hyphens and 3 control bytes make 17 bytes, the size that the scan and the
        // read are expected to give.
        write_file(m_roms / "a.sfc", "SNES-ROM-BYTES\x01\x02\x03");
        write_file(m_roms / "sub" / "b.gb", std::string(3000, 'g'));
        write_file(m_roms / "readme.txt", "not a rom");
        write_file(m_program->root() / "roms2" / "outside.sfc", "outside");
        write_file(m_program->root() / "secret.sfc", "secret");
        // The link's own path lies inside the listed folder and only its target is outside, so a
        // check of the path text alone would let it through. The FIFO below likewise has a ROM's
        // suffix without being a regular file.
        fs::create_symlink(m_program->root() / "secret.sfc", m_roms / "link.sfc");
        ::mkfifo((m_roms / "pipe.nes").c_str(), 0644);
        fs::create_directories(m_program->data_folder());
        write_file(m_program->data_folder() / "settings.json",
                   R"({"folders": [")" + m_roms.string() + R"("], "updateCheck": false})");
    }

    fs::path m_roms;
};

// One run of the shell covers many commands, because the page's checks follow one another in a
// single script. Their order matters: desktop_info is asked before set_option turns watch off, and
// the settings file is compared after both remove_folder and set_option.
TEST_F(PageCommandsTest, CommandsEventsAndPermissionsThroughTheRealWebView) {
    // This page comes from another origin and is loaded in a frame of the shell's page. It can't
    // use the helpers of the staged page, so it reports by fetching /report with the text in the
    // query, which the loopback server records. Each report is awaited before the next command,
    // which fixes their order.
    const std::string remote_page = R"(<!doctype html><script>
const report = (text) => fetch('/report?' + encodeURIComponent(text));
(async () => {
  const shell = window.__CARTOLA__;
  await report('present ' + typeof shell);
  for (const command of ['scan', 'read_rom', 'add_folder', 'page_log', 'plugin:event|listen']) {
    try {
      await shell.invoke(command, {all: false, path: '/etc/passwd', msg: 'x', event: 'rt-scan',
                                   handler: 1});
      await report(command + ' answered');
    } catch (error) {
      await report(command + ' ' + error);
    }
  }
  await report('done');
})();
</script>)";
    LoopbackServer remote(remote_page);
    const std::string a_rom = (m_roms / "a.sfc").string();
    // The helpers supply shell, report, outcome and fnv. The script adds the remote frame only
    // after its own "done", so the remote page starts when the other checks are over. The 200 ms
    // pauses give events time to arrive, since the answer to an invoke says nothing about when its
    // events are delivered.
    stage_page(std::string(kPageHelpers) + R"JS(
(async () => {
  await report('interface', Object.getOwnPropertyNames(shell).sort());
  await report('hidden', [Object.keys(window).filter((k) => /cartola|bridge/i.test(k)),
                          typeof post, typeof dispatch, typeof allocate]);

  const progress = [];
  const unlisten = await shell.listen('rt-scan', (payload) => progress.push(payload));
  await report('listen', typeof unlisten);
  await report('scan', await outcome(shell.invoke('scan', {all: true})));
  await new Promise((resolve) => setTimeout(resolve, 200));
  await report('progress', progress[progress.length - 1]);
  await report('progressCount', progress.length);

  const selfEvents = [];
  await shell.listen('custom', (payload) => selfEvents.push(payload));
  await report('emit', await outcome(shell.invoke('plugin:event|emit',
                                                  {event: 'custom', payload: {x: [1, 'y']}})));
  await new Promise((resolve) => setTimeout(resolve, 200));
  await report('selfEvents', selfEvents);

  const bytes = await shell.invoke('read_rom', {path: ')JS" +
               a_rom + R"JS('});
  await report('romBytes', {length: bytes.byteLength, fnv: fnv(bytes)});

  const refusals = {};
  for (const [name, command, args] of [
    ['dialogOpen', 'plugin:dialog|open', {}],
    ['dialogMessage', 'plugin:dialog|message', {message: 'hi'}],
    ['shortcut', 'plugin:global-shortcut|register', {shortcut: 'MediaPlayPause'}],
    ['windowClose', 'plugin:window|close', {}],
    ['unknown', 'no_such_command', {}],
    ['caseDiffers', 'Scan', {all: false}],
    ['hyphen', 'read-rom', {path: 'x'}],
    ['readNoPath', 'read_rom', {}],
    ['readBadPath', 'read_rom', {path: 5}],
    ['scanBadAll', 'scan', {all: 'yes'}],
    ['optionBadValue', 'set_option', {key: 'watch', value: 1}],
    ['optionBadKey', 'set_option', {key: 'Watch', value: true}],
    ['readOutside', 'read_rom', {path: ')JS" +
               (m_program->root() / "roms2" / "outside.sfc").string() + R"JS('}],
    ['readLinkOut', 'read_rom', {path: ')JS" +
               (m_roms / "link.sfc").string() + R"JS('}],
    ['readFifo', 'read_rom', {path: ')JS" +
               (m_roms / "pipe.nes").string() + R"JS('}],
    ['readFolder', 'read_rom', {path: ')JS" +
               (m_roms / "sub").string() + R"JS('}],
  ]) {
    refusals[name] = await outcome(shell.invoke(command, args));
  }
  await report('refusals', refusals);

  const served = await fetch('/index.html');
  await report('pageHeaders', [...served.headers.keys()].sort());
  await report('pageFnv', fnv(await served.arrayBuffer()));

  await report('info', await shell.invoke('desktop_info'));
  await report('removeUnlisted', (await shell.invoke('remove_folder', {path: '/not/listed'})).folders);
  await report('watchOff', (await shell.invoke('set_option', {key: 'watch', value: false})).watch);
  await report('useUpdate', await shell.invoke('use_update'));
  await report('pageLog', await shell.invoke('page_log', {msg: 'é'.repeat(2001)}));
  await report('autoplay', await (async () => {
    const samples = 800;
    const wav = new DataView(new ArrayBuffer(44 + samples));
    const text = (offset, value) => [...value].forEach((c, i) => wav.setUint8(offset + i, c.charCodeAt(0)));
    text(0, 'RIFF'); wav.setUint32(4, 36 + samples, true); text(8, 'WAVEfmt ');
    wav.setUint32(16, 16, true); wav.setUint16(20, 1, true); wav.setUint16(22, 1, true);
    wav.setUint32(24, 8000, true); wav.setUint32(28, 8000, true); wav.setUint16(32, 1, true);
    wav.setUint16(34, 8, true); text(36, 'data'); wav.setUint32(40, samples, true);
    for (let i = 0; i < samples; i++) wav.setUint8(44 + i, 128);
    const audio = new Audio(URL.createObjectURL(new Blob([wav.buffer], {type: 'audio/wav'})));
    return audio.play().then(() => 'played', (error) => error.name);
  })());
  await report('done', true);
  const remoteFrame = document.createElement('iframe');
  remoteFrame.src = ')JS" +
               remote.address() + R"JS(/remote.html';
  document.documentElement.appendChild(remoteFrame);
})().catch((error) => report('failed', String(error)));
)JS");

    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    // The remote page's "done" is the last step of all, so waiting for it covers the staged page
    // too. If the staged script fails, the frame is never added, this wait runs out, and the log
    // is printed to show why.
    ASSERT_TRUE(eventually(
        [&] {
            const auto reports = remote.reports();
            return !reports.empty() && reports.back() == "done";
        },
        60s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);

    auto found = page_checks();
    // The count is asked first because operator[] would add the missing key. Further down, a check
    // that was never reported reads as an empty text and so fails its comparison.
    ASSERT_EQ(found.count("failed"), 0u) << found["failed"];
    ASSERT_EQ(found["done"], "true");
    // The page sees invoke and listen and nothing else of the shell.
    EXPECT_EQ(found["interface"], R"(["invoke","listen"])");
    EXPECT_EQ(found["hidden"], R"([[],"undefined","undefined","undefined"])");
    EXPECT_EQ(found["listen"], R"("function")");

    const std::string roms = m_roms.string();
    // The text file, the link and the FIFO are left out of the list, and the ROM in the subfolder
    // is found.
    EXPECT_EQ(found["scan"], R"({"ok":[{"path":")" + roms +
                                 R"(/a.sfc","name":"a.sfc","size":17},{"path":")" + roms +
                                 R"(/sub/b.gb","name":"b.gb","size":3000}]})");
    // The two folders are "roms" and "roms/sub", the two files the ROMs listed above.
    EXPECT_EQ(found["progress"], R"({"dirs":2,"files":2,"done":true})");
    EXPECT_EQ(found["progressCount"], "1");
    EXPECT_EQ(found["emit"], R"({"ok":null})");
    // The page receives the event it emitted itself, with the nested array and both value types
    // intact.
    EXPECT_EQ(found["selfEvents"], R"([{"x":[1,"y"]}])");
    // FNV-1a of the file's bytes, worked out here the same way.
    uint32_t hash = 0x811c9dc5;
    // The bytes are taken as unsigned char, since a negative char would change the upper bits of
    // the hash. The product wraps at 32 bits, as the algorithm needs.
    for (unsigned char byte : std::string("SNES-ROM-BYTES\x01\x02\x03")) {
        hash = (hash ^ byte) * 0x01000193;
    }
    EXPECT_EQ(found["romBytes"], R"({"length":17,"fnv":)" + std::to_string(hash) + "}");

    const auto refusals = nlohmann::json::parse(found["refusals"]);
    // The texts tell apart the stages at which a command can stop: not allowed, not known, a
    // missing or mistyped argument, and a path that is refused. Names are matched exactly, so
    // "Scan" and "read-rom" are unknown commands. A refusal added to the script needs an entry
    // here too, because the loop below visits only this map.
    const std::map<std::string, std::string> expected_refusals{
        {"dialogOpen", "Command plugin:dialog|open not allowed by ACL"},
        {"dialogMessage", "Command plugin:dialog|message not allowed by ACL"},
        {"shortcut", "Command plugin:global-shortcut|register not allowed by ACL"},
        {"windowClose", "Command plugin:window|close not allowed by ACL"},
        {"unknown", "Command no_such_command not found"},
        {"caseDiffers", "Command Scan not found"},
        {"hyphen", "Command read-rom not found"},
        {"readNoPath", "read_rom needs the argument \"path\""},
        {"readBadPath", "the argument \"path\" of read_rom must be a text"},
        {"scanBadAll", "the argument \"all\" of scan must be true or false"},
        {"optionBadValue", "the argument \"value\" of set_option must be true or false"},
        {"optionBadKey", "no option Watch"},
        {"readOutside", "not in one of your ROM folders"},
        {"readLinkOut", "not in one of your ROM folders"},
        {"readFifo", "not a regular file"},
        {"readFolder", "Is a directory"},
    };
    for (const auto& [name, text] : expected_refusals) {
        // A name the page didn't report gives a JSON null, which differs from the expected object,
        // so the case fails under its own name instead of throwing.
        EXPECT_EQ(refusals.value(name, nlohmann::json()), nlohmann::json({{"refused", text}}))
            << name;
    }

    // The page file arrives as built, with no headers at all: no security policy, nothing
    // extra (the content type travels beside the headers for a custom scheme).
    EXPECT_EQ(found["pageHeaders"], "[]");
    // The page hashes what it fetched and the test hashes the file on disk; equal values mean that
    // the file was served without a change. The page reports a bare number, so its text has no
    // quotes.
    uint32_t page_hash = 0x811c9dc5;
    for (unsigned char byte : read_text(m_program->data_folder() / "web" / "index.html")) {
        page_hash = (page_hash ^ byte) * 0x01000193;
    }
    EXPECT_EQ(found["pageFnv"], std::to_string(page_hash));

    const std::string data = m_program->data_folder().string();
    // The settings file names neither watch nor mediaKeys, so the true values here are defaults.
    // This report was made before the script switched watch off.
    EXPECT_EQ(found["info"], R"({"built":"2999-01-01T00:00:00.000Z","dataDir":")" + data +
                                 R"(","folders":[")" + roms +
                                 R"("],"mediaKeys":true,"recipes":7,"updateCheck":false,)"
                                 R"("updated":true,"version":"0.1.0","watch":true})");
    // Removing a folder that isn't listed is no error and leaves the list as it was.
    EXPECT_EQ(found["removeUnlisted"], R"([")" + roms + R"("])");
    EXPECT_EQ(found["watchOff"], "false");
    EXPECT_EQ(found["useUpdate"], "false");
    EXPECT_EQ(found["pageLog"], "null");
    // Media may start without a user gesture.
    EXPECT_EQ(found["autoplay"], R"("played")");

    // The settings file after remove_folder and set_option, byte for byte.
    EXPECT_EQ(read_text(m_program->data_folder() / "settings.json"),
              "{\n  \"folders\": [\n    \"" + roms +
                  "\"\n  ],\n  \"watch\": false,\n  \"mediaKeys\": true,\n  \"updateCheck\": "
                  "false\n}");
    // page_log keeps the first 2000 characters, not bytes.
    std::string two_thousand;
    // The page sent 2001 times "é", which takes two bytes in UTF-8. The 2000 that are kept fill
    // 4000 bytes, so a limit counted in bytes would stop after 1000 of them.
    for (int i = 0; i < 2000; ++i) {
        two_thousand += "\xC3\xA9";
    }
    bool long_line = false;
    for (const auto& line : log_lines()) {
        // The whole message is compared, so a 2001st character or a mark for the cut would fail
        // the test.
        long_line = long_line || message_of(line) == "page: " + two_thousand;
    }
    EXPECT_TRUE(long_line);

    // The page from outside reaches no command of the shell.
    const std::vector<std::string> expected_remote{
        "present object",
        "scan Command scan not allowed by ACL",
        "read_rom Command read_rom not allowed by ACL",
        "add_folder Command add_folder not allowed by ACL",
        "page_log Command page_log not allowed by ACL",
        "plugin:event|listen Command plugin:event|listen not allowed by ACL",
        "done",
    };
    // The shell object is present in the foreign page, but each command it tries is refused,
    // including those that the staged page may use.
    EXPECT_EQ(remote.reports(), expected_remote);
}

// Whether some process has `file` open for reading. A descriptor opened with O_PATH, which
// cannot read, does not count: the shell opens one of those before it examines the file, and
// the one for reading only after that.
bool open_for_reading_anywhere(const fs::path& file) {
    std::error_code error;
    // The error_code overloads turn an entry without a readable "fd" folder into an empty range.
    // This passes over the files in /proc that aren't processes, processes of other users, and
    // those that have just ended.
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        std::error_code fd_error;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
            std::error_code link_error;
            // The kernel gives the file's resolved absolute path, so `file` must be absolute and
            // contain no links to match. A link that can't be read gives an empty path, which
            // doesn't match either.
            if (fs::read_symlink(fd.path(), link_error) != file) {
                continue;
            }
            // An fdinfo file starts with pairs of a key and a value, which the loop below reads as
            // two words at a time. The flags are in octal: 012000000 contains the O_PATH bit
            // 010000000 and is passed over, while 0100000 doesn't and counts.
            std::ifstream info(process.path() / "fdinfo" / fd.path().filename());
            std::string key;
            std::string flags;
            while (info >> key >> flags) {
                if (key == "flags:" && (std::stoul(flags, nullptr, 8) & O_PATH) == 0) {
                    return true;
                }
            }
        }
    }
    return false;
}

// A file that changes its length between the shell's check and the read in the page's process
// is not handed out: the read fails, the log says so once, and the seen list stays without it.
// The race is a real one, forced from both sides: the page holds its own main thread (which
// receives the shell's answer) in a loop of synchronous requests, so the answer waits; this
// test waits until the shell has opened the checked file for reading (its last step), changes
// the file's length, and only then lets the page's loop end.
// Large files are read in parts at once; every byte must still land in its place, up to the
// last one of a length that no part boundary divides.
TEST_F(PageCommandsTest, LargeFilesArriveWholeAndInOrder) {
    // 262145 and 67108867 bytes: one just over 256 KiB, the other just over 64 MiB, both odd so
    // that the last part is an uneven one.
    const std::vector<size_t> lengths = {(size_t{256} << 10) + 1, (size_t{64} << 20) + 3};
    std::vector<uint32_t> hashes;
    for (const size_t length : lengths) {
        // Bytes that depend on their position, so that a part read into the wrong place or
        // left out changes the hash.
        std::string bytes(length, '\0');
        // The seed depends on the length, so the two files hold different bytes. It must not be
        // zero, because the shifts and XORs below would then give zero forever.
        uint32_t state = 0x9e3779b9u ^ static_cast<uint32_t>(length);
        uint32_t hash = 0x811c9dc5;
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state >> 24);
            // The hash is built along with the bytes, so the file needn't be gone through a second
            // time.
            hash = (hash ^ static_cast<unsigned char>(byte)) * 0x01000193;
        }
        write_file(m_roms / ("big" + std::to_string(length) + ".bin"), bytes);
        hashes.push_back(hash);
    }
    std::string names;
    for (const size_t length : lengths) {
        // Gives '262145','67108867', for the script's array; JavaScript allows the comma at the
        // end. As texts the lengths serve both in the file name and as the name of the report.
        names += "'" + std::to_string(length) + "',";
    }
    stage_page(std::string(kPageHelpers) + R"JS(
(async () => {
  for (const length of [)JS" +
               names + R"JS(]) {
    const bytes = await shell.invoke('read_rom', {path: ')JS" +
               m_roms.string() + R"JS(/big' + length + '.bin'});
    await report(length, {length: bytes.byteLength, fnv: fnv(bytes)});
  }
  await report('done', true);
})().catch((error) => report('failed', String(error)));
)JS");

    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    // Reports reach the log as "page: check", the name and the value, so this line marks the end
    // of the script. The wait is longer than in the other tests because of the large file.
    ASSERT_TRUE(wait_for_log_line("page: check done true", 120s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);

    auto found = page_checks();
    ASSERT_EQ(found.count("failed"), 0u) << found["failed"];
    for (size_t i = 0; i < lengths.size(); ++i) {
        // The length is compared along with the hash, so a read that is cut short shows up as a
        // wrong number as well.
        EXPECT_EQ(found[std::to_string(lengths[i])], R"({"length":)" + std::to_string(lengths[i]) +
                                                         R"(,"fnv":)" + std::to_string(hashes[i]) +
                                                         "}")
            << lengths[i];
    }
}

// The two sides meet through a file. The page starts read_rom without awaiting it, then asks for
// /go-NAME.txt in synchronous requests, which keep its thread from taking the answer. The test
// creates that file once the length has changed. Afterwards the page reads the same ROM again, to
// show that only the change in between was refused.
TEST_F(PageCommandsTest, AFileThatChangesAfterTheCheckIsNotHandedOut) {
    struct Case {
        const char* name;
        size_t new_length;
    };
    // Both directions from the 4096 bytes written below: a shorter file would leave the read
    // incomplete, a longer one would have bytes that were never checked.
    const Case cases[] = {{"shrinks", 1000}, {"grows", 9000}};
    const fs::path served = m_program->data_folder() / "web";
    for (const Case& c : cases) {
        write_file(m_roms / (std::string(c.name) + ".sfc"), std::string(4096, 'r'));
    }
    // The page gives up after 90 seconds, later than the 60 seconds the test waits for the open
    // file, so the test's own wait is the first to report a problem. A page that gave up reports
    // held as false, which fails the comparison.
    stage_page(std::string(kPageHelpers) + R"JS(
// Holds this thread, as a long script would, until the test says go.
const holdUntilGo = (name) => {
  const deadline = Date.now() + 90000;
  while (Date.now() < deadline) {
    const request = new XMLHttpRequest();
    request.open('GET', '/go-' + name + '.txt', false);
    request.send();
    if (request.responseText === 'go') return true;
  }
  return false;
};
(async () => {
  for (const name of ['shrinks', 'grows']) {
    const path = ')JS" +
               m_roms.string() + R"JS(/' + name + '.sfc';
    const answer = outcome(shell.invoke('read_rom', {path}));
    const held = holdUntilGo(name);
    await report(name, {held, answer: await answer});
    // The same file, unchanged since its check now, is read whole (by another path text, so
    // that it has an entry of its own in the seen list).
    const again = ')JS" +
               m_roms.string() + R"JS(/sub/../' + name + '.sfc';
    await report(name + 'Again', await outcome(shell.invoke('read_rom', {path: again})));
  }
  await report('done', true);
})().catch((error) => report('failed', String(error)));
)JS");

    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    // The order must be that of the names in the script: the page asks for the second file only
    // when it is done with the first.
    for (const Case& c : cases) {
        const fs::path rom = m_roms / (std::string(c.name) + ".sfc");
        ASSERT_TRUE(eventually([&] { return open_for_reading_anywhere(rom); }, 60s)) << c.name;
        // The length must change before the go file appears, or the page could finish its read on
        // the unchanged file. A go file caught half written does no harm, since the page goes on
        // asking until the text is exactly "go".
        fs::resize_file(rom, c.new_length);
        write_file(served / ("go-" + std::string(c.name) + ".txt"), "go");
    }
    ASSERT_TRUE(wait_for_log_line("page: check done true", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);

    auto found = page_checks();
    ASSERT_EQ(found.count("failed"), 0u) << found["failed"];
    const std::string failure = "the file changed after it was checked";
    const auto seen = nlohmann::json::parse(read_text(m_program->data_folder() / "seen.json"));
    for (const Case& c : cases) {
        const std::string rom = (m_roms / (std::string(c.name) + ".sfc")).string();
        EXPECT_EQ(found[c.name], R"({"held":true,"answer":{"refused":")" + failure + R"("}})")
            << c.name;
        // The second read gives the new length, 1000 or 9000, so a file that once failed isn't
        // refused for good.
        EXPECT_EQ(found[std::string(c.name) + "Again"],
                  R"({"ok":{"bytes":)" + std::to_string(c.new_length) + "}}")
            << c.name;
        // The failed read left no entry; the whole one, by another path text, did.
        EXPECT_FALSE(seen.contains(rom)) << c.name;
        // The ".." is kept, because joining paths doesn't normalize them. The seen list uses the
        // path text as its key, so this entry is separate from that of the plain path.
        const std::string again = (m_roms / "sub/.." / (std::string(c.name) + ".sfc")).string();
        // The check must stop the test here: `seen` is const, and operator[] on a const JSON
        // object needs a key that exists.
        ASSERT_TRUE(seen.contains(again)) << c.name;
        EXPECT_EQ(seen[again][0], c.new_length) << c.name;
    }
    std::vector<std::string> failed;
    for (const auto& line : log_lines()) {
        if (message_of(line).starts_with("read failed: ")) {
            failed.push_back(message_of(line));
        }
    }
    const std::vector<std::string> expected_failed{
        "read failed: " + (m_roms / "shrinks.sfc").string() + ": " + failure,
        "read failed: " + (m_roms / "grows.sfc").string() + ": " + failure,
    };
    // Comparing the whole list proves one line for each failed read, in order, and none for the
    // reads that succeeded.
    EXPECT_EQ(failed, expected_failed);
}

// page_log takes every text a page can hold: half a surrogate pair becomes U+FFFD, a NUL
// character stays; a refusal built from the page's own text reaches the page whole.
TEST_F(PageCommandsTest, PageTextsArriveWhole) {
    stage_page(std::string(kPageHelpers) + R"JS(
(async () => {
  await report('loneHigh', await outcome(shell.invoke('page_log', {msg: 'high \ud800 half'})));
  await report('loneLow', await outcome(shell.invoke('page_log', {msg: 'low \udc00'})));
  await report('nul', await outcome(shell.invoke('page_log', {msg: 'nul \0 inside'})));
  await report('keyNul', await outcome(shell.invoke('set_option', {key: 'wa\0tch', value: true})));
  await report('keyHalf', await outcome(shell.invoke('set_option', {key: 'x\ud83d', value: true})));
  await report('done', true);
})().catch((error) => report('failed', String(error)));
)JS");

    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(wait_for_log_line("page: check done true", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);

    auto found = page_checks();
    ASSERT_EQ(found.count("failed"), 0u) << found["failed"];
    EXPECT_EQ(found["loneHigh"], R"({"ok":null})");
    EXPECT_EQ(found["loneLow"], R"({"ok":null})");
    EXPECT_EQ(found["nul"], R"({"ok":null})");
    EXPECT_EQ(found["keyNul"], R"({"refused":"no option wa\u0000tch"})");
    EXPECT_EQ(found["keyHalf"], "{\"refused\":\"no option x\xEF\xBF\xBD\"}");

    std::vector<std::string> logged;
    for (const auto& line : log_lines()) {
        const std::string message = message_of(line);
        // The page's reports are logged through the same prefix, so they are left out to keep only
        // the texts sent by page_log.
        if (message.starts_with("page: ") && !message.starts_with("page: check ")) {
            logged.push_back(message);
        }
    }
    // The length is given for the last text because a plain literal would end at the NUL: 10
    // characters before it, the NUL itself and 7 after it make 18.
    const std::vector<std::string> expected{
        "page: high \xEF\xBF\xBD half",
        "page: low \xEF\xBF\xBD",
        std::string("page: nul \0 inside", 18),
    };
    EXPECT_EQ(logged, expected);
}

}  // namespace
}  // namespace cartola::testing
