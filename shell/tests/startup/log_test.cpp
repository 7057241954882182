/*
 * Checks the run log from the formatting of one line up to files written by several threads and by
 * a crash. Opening the log counts once per process, so the file tests open and write it inside
 * run_in_child and read the result from the parent afterwards. The order matters: lines written
 * before open_log are lost, and the open moves the previous log.txt to log-old.txt. The helpers
 * check and decode the 14-character stamp that starts a line, and most tests cut it off with
 * substr(14) to compare the message alone.
 */
#include "startup/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "support/test_files.h"
#include "test_support.h"

namespace cartola {
namespace {

using testing::read_text;
using testing::run_in_child;
using testing::split_lines;
using testing::TempFolder;
using testing::write_file;

// Nothing is checked here: the caller must know that both positions lie inside the line and hold
// digits. For "22:13:20" and position 3 the result is 1 * 10 + 3 = 13.
int two_digits(std::string_view line, size_t at) {
    return (line[at] - '0') * 10 + (line[at + 1] - '0');
}

// True when `line` starts with "HH:MM:SS UTC  " and holds a valid time of day.
bool has_stamp(std::string_view line) {
    // The length test has to come first, since the fixed positions read after it are valid only in
    // a line of 14 characters or more: 8 for the time and 6 for " UTC  ".
    if (line.size() < 14 || line[2] != ':' || line[5] != ':' || line.substr(8, 6) != " UTC  ") {
        return false;
    }
    for (size_t i : {0, 1, 3, 4, 6, 7}) {
        // The cast is needed because isdigit is undefined for negative values, which a non-ASCII
        // byte can be where char is signed.
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            return false;
        }
    }
    return two_digits(line, 0) < 24 && two_digits(line, 3) < 60 && two_digits(line, 6) < 60;
}

// Needs a line that has_stamp accepts. "22:13:20" gives 22 * 3600 + 13 * 60 + 20 = 80000.
int seconds_of_day(std::string_view line) {
    return two_digits(line, 0) * 3600 + two_digits(line, 3) * 60 + two_digits(line, 6);
}

TEST(LogLineFormat, StampsTheTimeOfDayInUtc) {
    struct Case {
        int64_t seconds;
        std::string_view message;
        std::string_view line;
    };
    // Times before 1970 are shown as midnight instead of being wrapped into the day before. Later
    // times keep only their remainder within the day: 1700000000 % 86400 is 80000, which is
    // 22:13:20. Line breaks, carriage returns, tabs and UTF-8 bytes in the message pass through
    // unchanged, and one line feed is added at the end.
    const Case cases[] = {
        {0, "started", "00:00:00 UTC  started\n"},
        {-1, "before 1970", "00:00:00 UTC  before 1970\n"},
        {-86400 * 400 - 3723, "long before 1970", "00:00:00 UTC  long before 1970\n"},
        {3661, "x", "01:01:01 UTC  x\n"},
        {86399, "last second", "23:59:59 UTC  last second\n"},
        {86400, "next day", "00:00:00 UTC  next day\n"},
        {1700000000, "2023-11-14", "22:13:20 UTC  2023-11-14\n"},
        {INT64_MAX, "far future", "15:30:07 UTC  far future\n"},
        {0, "", "00:00:00 UTC  \n"},
        {0, "CRASH: boom\n  #0 frame\n  #1 frame",
         "00:00:00 UTC  CRASH: boom\n  #0 frame\n  #1 frame\n"},
        {0, "r\xC3\xA9sum\xC3\xA9 \r tab\t", "00:00:00 UTC  r\xC3\xA9sum\xC3\xA9 \r tab\t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format_log_line(c.seconds, c.message), c.line);
    }
}

TEST(LogFile, FirstStartCreatesTheLogWithoutAnOldOne) {
    TempFolder folder;
    // The log is opened in a child process because a process keeps the first log it opens; opened
    // in the test process itself, it would stay open for the tests that follow. The 0 returned by
    // the lambda is what tells the parent that the child got to its end.
    ASSERT_EQ(run_in_child([&] {
                  open_log(folder.path());
                  write_log_line("Cartola 0.1.0 started (linux x86_64)");
                  write_log_line("page built 2024");
                  return 0;
              }),
              0);
    EXPECT_FALSE(std::filesystem::exists(folder / "log-old.txt"));
    const auto lines = split_lines(read_text(folder / "log.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has_stamp(lines[0]));
    EXPECT_EQ(lines[0].substr(14), "Cartola 0.1.0 started (linux x86_64)");
    EXPECT_EQ(lines[1].substr(14), "page built 2024");
    // Reads the raw text again, because the line endings can't be judged from lines that are
    // already split.
    const std::string text = read_text(folder / "log.txt");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

TEST(LogFile, EachStartMovesThePreviousLogAside) {
    TempFolder folder;
    // This older text must be gone at the end: the second start replaces log-old.txt with the log
    // of the first run, so just one earlier run is kept.
    write_file(folder / "log-old.txt", "from the run before last\n");
    for (const char* run : {"first run", "second run"}) {
        ASSERT_EQ(run_in_child([&] {
                      open_log(folder.path());
                      write_log_line(run);
                      return 0;
                  }),
                  0);
    }
    const auto old_lines = split_lines(read_text(folder / "log-old.txt"));
    const auto lines = split_lines(read_text(folder / "log.txt"));
    ASSERT_EQ(old_lines.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(old_lines[0].substr(14), "first run");
    EXPECT_EQ(lines[0].substr(14), "second run");
}

TEST(LogFile, FailedRotationAppendsToTheOldLog) {
    TempFolder folder;
    write_file(folder / "log.txt", "old line\n");
    // A folder with something in it cannot be replaced by a rename, so the rotation fails.
    std::filesystem::create_directories(folder / "log-old.txt" / "busy");
    ASSERT_EQ(run_in_child([&] {
                  open_log(folder.path());
                  write_log_line("new line");
                  return 0;
              }),
              0);
    // With the rotation failed, the old content has to survive and the new run goes on below it.
    // Truncating log.txt instead would lose "old line".
    const auto lines = split_lines(read_text(folder / "log.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "old line");
    EXPECT_EQ(lines[1].substr(14), "new line");
}

TEST(LogFile, MessagesBeforeOpeningAndWithoutALogAreDropped) {
    TempFolder folder;
    write_file(folder / "not a folder", "");
    // A path below a regular file can't be created or opened, so this makes open_log fail whatever
    // rights the test runs with.
    const auto unopenable = folder / "not a folder" / "Cartola data";
    ASSERT_EQ(run_in_child([&] {
                  write_log_line("too early");
                  write_crash_log_line("CRASH: too early");
                  open_log(unopenable);
                  write_log_line("no log for this run");
                  write_crash_log_line("CRASH: no log for this run");
                  return 0;
              }),
              0);
    // For a regular file is_empty means a size of 0, so this shows that nothing was written into
    // the file standing in the way.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "not a folder"));
    EXPECT_FALSE(std::filesystem::exists(folder / "log.txt"));
    // A new child is needed here, as the first one has already used up its opening. Messages from
    // before the opening are dropped for good, not held back and written once the log is there.
    ASSERT_EQ(run_in_child([&] {
                  write_log_line("too early");
                  open_log(folder.path());
                  write_log_line("in the log");
                  return 0;
              }),
              0);
    const auto lines = split_lines(read_text(folder / "log.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(14), "in the log");
}

TEST(LogFile, OnlyTheFirstOpeningOfAProcessCounts) {
    TempFolder first;
    TempFolder second;
    ASSERT_EQ(run_in_child([&] {
                  open_log(first.path());
                  write_log_line("one");
                  // A second opening of the same folder must not rotate. If it did, "one" would
                  // move to log-old.txt and log.txt would hold a single line.
                  open_log(first.path());
                  open_log(second.path());
                  write_log_line("two");
                  return 0;
              }),
              0);
    EXPECT_FALSE(std::filesystem::exists(first / "log-old.txt"));
    EXPECT_FALSE(std::filesystem::exists(second / "log.txt"));
    const auto lines = split_lines(read_text(first / "log.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(14), "two");
}

TEST(LogFile, LineBreaksInAMessageKeepOneStamp) {
    TempFolder folder;
    ASSERT_EQ(run_in_child([&] {
                  open_log(folder.path());
                  write_log_line("CRASH: boom\n  #0 main\n  #1 start");
                  write_log_line("");
                  return 0;
              }),
              0);
    const std::string text = read_text(folder / "log.txt");
    ASSERT_TRUE(has_stamp(text));
    // The message has 11 + 1 + 9 + 1 + 10 = 32 characters and its closing line feed makes 33. With
    // the stamp of 14 in front, the next line starts at 47.
    EXPECT_EQ(text.substr(14, 33), "CRASH: boom\n  #0 main\n  #1 start\n");
    ASSERT_TRUE(has_stamp(text.substr(47)));
    // An empty message still gets a line: 8 characters of time, then " UTC  " and the line feed,
    // 15 in all.
    EXPECT_EQ(text.substr(47 + 8), " UTC  \n");
    EXPECT_EQ(text.size(), 47u + 15u);
}

TEST(LogFile, ALineAfterAWriteCutShortStartsOnALineOfItsOwn) {
    TempFolder folder;
    ASSERT_EQ(run_in_child([&] {
                  open_log(folder.path());
                  write_log_line("before");
                  // A file size limit stops the writes the way a full disk does: the line
                  // that reaches it is written in part, the next one not at all.
                  struct stat info {};
                  ::stat((folder / "log.txt").c_str(), &info);
                  ::signal(SIGXFSZ, SIG_IGN);
                  // The size limit applies to the whole process, and so does ignoring SIGXFSZ, so
                  // both are set in the child. With the signal ignored, a write beyond the limit
                  // fails with an error instead of ending the process.
                  rlimit limit{};
                  ::getrlimit(RLIMIT_FSIZE, &limit);
                  const rlim_t unlimited = limit.rlim_cur;
                  // Leaves room for 20 more bytes: the 14 of the stamp and the first 6 of the
                  // message, which is why "cut sh" is expected below.
                  limit.rlim_cur = static_cast<rlim_t>(info.st_size) + 20;
                  // Only the soft limit is lowered, so it can be raised again later without
                  // special rights. The exit code 2 keeps a failed setup apart from a log that
                  // behaves wrongly.
                  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                      return 2;
                  }
                  write_log_line("cut short by the limit");
                  write_log_line("not written at all");
                  limit.rlim_cur = unlimited;
                  ::setrlimit(RLIMIT_FSIZE, &limit);
                  // The file now ends in the middle of a line. This write has to close that line
                  // first, or "after" would be glued to "cut sh"; the one after it needs no such
                  // extra line break.
                  write_log_line("after");
                  write_log_line("and on");
                  return 0;
              }),
              0);
    const auto lines = split_lines(read_text(folder / "log.txt"));
    // Four lines, not five: the message that met a full file leaves no trace, not even an empty
    // line.
    ASSERT_EQ(lines.size(), 4u) << read_text(folder / "log.txt");
    EXPECT_EQ(lines[0].substr(14), "before");
    EXPECT_TRUE(has_stamp(lines[1]));
    EXPECT_EQ(lines[1].substr(14), "cut sh");
    EXPECT_EQ(lines[2].substr(14), "after");
    EXPECT_EQ(lines[3].substr(14), "and on");
}

TEST(LogFile, StampsAreUtcWhateverTheTimeZone) {
    TempFolder folder;
    // Taken before the child starts and again after it ends, so the stamp must lie between the two
    // times however slow the child is.
    const int64_t before = ::time(nullptr);
    ASSERT_EQ(run_in_child([&] {
                  // Far from UTC and not a whole number of hours away from it.
                  ::setenv("TZ", "Asia/Kathmandu", 1);
                  ::tzset();
                  open_log(folder.path());
                  write_log_line("now");
                  return 0;
              }),
              0);
    const int64_t after = ::time(nullptr);
    const auto lines = split_lines(read_text(folder / "log.txt"));
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(has_stamp(lines[0]));
    const int stamped = seconds_of_day(lines[0]);
    const int from = static_cast<int>(before % 86400);
    const int to = static_cast<int>(after % 86400);
    // When the run crosses midnight, from is larger than to, for example 86398 and 1. The stamp
    // then has to be in one of the two ends of the day, not between the numbers.
    const bool inside =
        from <= to ? stamped >= from && stamped <= to : stamped >= from || stamped <= to;
    EXPECT_TRUE(inside) << lines[0] << " not within " << from << ".." << to;
}

TEST(LogFile, LinesFromManyThreadsNeverMix) {
    TempFolder folder;
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 2000;
    // Long enough that a line split across writes would show.
    const std::string filler(300, 'x');
    ASSERT_EQ(run_in_child([&] {
                  open_log(folder.path());
                  std::vector<std::thread> threads;
                  for (int t = 0; t < kThreads; ++t) {
                      // t is captured by value because the loop changes it while the threads run.
                      // The rest can be captured by reference, as the threads are joined before
                      // those objects go away.
                      threads.emplace_back([&, t] {
                          for (int n = 0; n < kLinesEach; ++n) {
                              write_log_line(std::to_string(t).insert(0, "t") + " n" +
                                             std::to_string(n) + " " + filler);
                          }
                      });
                  }
                  for (auto& thread : threads) {
                      thread.join();
                  }
                  return 0;
              }),
              0);
    const auto lines = split_lines(read_text(folder / "log.txt"));
    ASSERT_EQ(lines.size(), size_t{kThreads * kLinesEach});
    // Holds the line number expected next from each thread. The threads may interleave in any way,
    // but within one thread the numbers must run 0, 1, 2 without a gap.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        ASSERT_TRUE(has_stamp(line)) << line;
        int t = -1;
        int n = -1;
        int used = 0;
        // %n stores how many characters were read and doesn't add to the returned count, hence 2.
        // For "t3 n17 xxx" it gives 7, the position at which the filler starts, since the space
        // before %n skips the blank.
        ASSERT_EQ(std::sscanf(line.c_str() + 14, "t%d n%d %n", &t, &n, &used), 2) << line;
        // Must stay an ASSERT ahead of the lookup below, because a garbled thread number would
        // index outside next.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // Each thread's lines come in its own order, each one whole.
        EXPECT_EQ(n, next[t]++) << line;
        EXPECT_EQ(line.substr(14 + static_cast<size_t>(used)), filler);
    }
}

TEST(CrashLogLine, IsWrittenAtOnceWhenTheCrashingThreadHoldsTheLock) {
    TempFolder folder;
    ASSERT_EQ(run_in_child([&] {
                  open_log(folder.path());
                  write_log_line("before");
                  // Stands for a crash in the middle of a log write. The thread that holds the
                  // lock is the one that writes the crash line, so waiting for the lock to be
                  // released would hang the child.
                  LogLockHolderForTesting held;
                  write_crash_log_line("CRASH: inside a log write");
                  return 0;
              }),
              0);
    const auto lines = split_lines(read_text(folder / "log.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(14), "CRASH: inside a log write");
}

TEST(CrashLogLine, IsWrittenAnywayWhenAnotherThreadNeverLetsGo) {
    TempFolder folder;
    ASSERT_EQ(run_in_child([&] {
                  open_log(folder.path());
                  std::atomic<bool> holding{false};
                  std::atomic<bool> release{false};
                  std::thread stuck([&] {
                      LogLockHolderForTesting held;
                      holding = true;
                      while (!release) {
                          std::this_thread::yield();
                      }
                  });
                  // Waits until the other thread really has the lock; otherwise the crash line
                  // could be written while the lock is still free and the test would prove
                  // nothing.
                  while (!holding) {
                      std::this_thread::yield();
                  }
                  write_crash_log_line("CRASH: while another thread logs");
                  // Set only after the crash line is written, so that write can finish only by
                  // giving up on the lock. The join then makes sure the lock is released before
                  // the ordinary line needs it.
                  release = true;
                  stuck.join();
                  write_log_line("after");
                  return 0;
              }),
              0);
    const auto lines = split_lines(read_text(folder / "log.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(14), "CRASH: while another thread logs");
    EXPECT_EQ(lines[1].substr(14), "after");
}

TEST(CrashLogLine, LeavesAFreeLockFreeForTheLinesAfterIt) {
    TempFolder folder;
    ASSERT_EQ(run_in_child([&] {
                  open_log(folder.path());
                  write_crash_log_line("CRASH: boom\n  #0 frame");
                  // Blocks for good if the crash line took the lock and kept it.
                  write_log_line("after");
                  return 0;
              }),
              0);
    const std::string text = read_text(folder / "log.txt");
    EXPECT_EQ(text.substr(14, 23), "CRASH: boom\n  #0 frame\n");
    // The crash text with its line feed is 12 + 11 = 23 characters long, so the second line starts
    // at 14 + 23 = 37 and its message 14 further on.
    EXPECT_EQ(text.substr(37 + 14), "after\n");
}

}  // namespace
}  // namespace cartola
