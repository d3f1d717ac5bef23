// The engine's diagnostic lines: which time they carry where standard
// error goes, and how repeated lines are held back and counted.
#include "engine/log_message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

std::string journal_stream_of(int fd) {
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(DiagnosticTime, FollowsWhereTheLinesGo) {
  test::TempDir dir;
  ASSERT_TRUE(dir.write("stderr.txt", ""));
  const int file = ::open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_TRUE(dir.write("other.txt", ""));
  const int other = ::open(dir.file("other.txt").c_str(), O_WRONLY | O_CLOEXEC);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const int terminal_side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal_side, 0);

  struct Case {
    const char* what;
    int fd;
    std::string journal;  // "-": JOURNAL_STREAM not set
    DiagnosticTime style;
  };
  const Case cases[] = {
      {"a file", file, "-", DiagnosticTime::epoch},
      {"a pipe", pipe_ends[1], "-", DiagnosticTime::epoch},
      {"a terminal", terminal_side, "-", DiagnosticTime::local},
      {"the journal's stream", file, journal_stream_of(file), DiagnosticTime::none},
      {"the journal's pipe", pipe_ends[1], journal_stream_of(pipe_ends[1]), DiagnosticTime::none},
      // Inherited from a unit whose program redirected standard error: the
      // variable names another file, and the lines are not the journal's.
      {"another file than the journal's", file, journal_stream_of(other), DiagnosticTime::epoch},
      {"a terminal, the journal elsewhere", terminal_side, journal_stream_of(other), DiagnosticTime::local},
      {"a garbled variable", file, "8:x", DiagnosticTime::epoch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(diagnostic_time_style(c.fd, c.journal == "-" ? nullptr : c.journal.c_str()), c.style);
  }
  for (int fd : {file, other, pipe_ends[0], pipe_ends[1], terminal, terminal_side}) ::close(fd);
}

// ISO 8601 with the offset written with its colon, whatever the zone.
TEST(DiagnosticTime, LocalTimeIsIso8601WithTheOffset) {
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved != nullptr ? saved : "";
  struct Case {
    const char* tz;
    const char* text;
  };
  // 1797498303 is 2026-12-17T09:05:03Z.
  const Case cases[] = {
      {"UTC0", "2026-12-17T09:05:03+00:00"},
      {"IST-5:30", "2026-12-17T14:35:03+05:30"},
      {"EST5", "2026-12-17T04:05:03-05:00"},
  };
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    char text[40];
    EXPECT_EQ(format_local_iso_time(1797498303, text, sizeof text), 25) << c.tz;
    EXPECT_STREQ(text, c.text);
  }
  char small[11];
  EXPECT_EQ(format_local_iso_time(1797498303, small, sizeof small), 10);
  EXPECT_STREQ(small, "2026-12-17");
  if (saved != nullptr) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

using Lines = std::vector<std::pair<std::string, std::string>>;

Lines lines(const std::vector<RepeatedLines::Line>& out) {
  Lines result;
  for (const RepeatedLines::Line& line : out) result.emplace_back(line.text, line.suffix);
  return result;
}

// A backend that is down answers every request with the same line: of one
// format, the first few of a window go out, the rest are counted, and the
// next line that goes out says how many; another format is never held back
// by it, and a count left at the end is not lost.
TEST(RepeatedLines, HoldBackAFormatsRepeatsAndCountThem) {
  static const char kConnect[] = "%s backend %s:%u: %s";
  static const char kOther[] = "Listen: af %d bind(%d): %s";
  RepeatedLines repeats;
  Lines written;
  auto take = [&](const char* format, const std::string& text, int64_t ms) {
    for (const auto& line : lines(repeats.take(format, text.c_str(), ms))) written.push_back(line);
  };
  for (int i = 0; i < 200; ++i) take(kConnect, "connect " + std::to_string(i), 1000 + i * 10);
  take(kOther, "bind", 2500);
  Lines expected;
  for (int i = 0; i < kRepeatBurst; ++i) expected.emplace_back("connect " + std::to_string(i), "");
  expected.emplace_back("bind", "");
  EXPECT_EQ(written, expected);

  // The window began with the first line, at 1000 ms: the first line after
  // it carries the count of the 195 held back.
  written.clear();
  take(kConnect, "connect late", 11000);
  EXPECT_EQ(written, (Lines{{"connect late", " (195 more lines like this were not written in the last 10 s)"}}));

  // A new window lets a burst through again; what is held back at the end
  // goes out whole with flush: its last line, counting those before it.
  written.clear();
  for (int i = 0; i < kRepeatBurst + 3; ++i) take(kConnect, "again " + std::to_string(i), 11000 + i);
  EXPECT_EQ(written.size(), static_cast<size_t>(kRepeatBurst - 1));
  EXPECT_EQ(lines(repeats.flush(12500)),
            (Lines{{"again 7", " (3 more lines like this were not written in the last 2 s)"}}));
  EXPECT_EQ(lines(repeats.flush(12600)), Lines{});

  // A format that holds lines back and then falls silent: its last line
  // goes out with the next diagnostic of any kind once its window is over.
  written.clear();
  for (int i = 0; i < kRepeatBurst + 1; ++i) take(kConnect, "quiet " + std::to_string(i), 20000);
  take(kOther, "bind again", 25000);
  take(kOther, "bind once more", 30000);
  ASSERT_EQ(written.size(), static_cast<size_t>(kRepeatBurst + 3));
  EXPECT_EQ(written[kRepeatBurst], (std::pair<std::string, std::string>{"bind again", ""}));
  EXPECT_EQ(written[kRepeatBurst + 1], (std::pair<std::string, std::string>{"quiet 5", ""}));
  EXPECT_EQ(written[kRepeatBurst + 2], (std::pair<std::string, std::string>{"bind once more", ""}));
}

// The table holds a few dozen formats; one pushed out says what it held.
TEST(RepeatedLines, AFormatPushedOutOfTheTableWritesWhatItHeld) {
  static char formats[100][16];
  RepeatedLines repeats;
  for (int i = 0; i < kRepeatBurst + 2; ++i) {
    EXPECT_EQ(repeats.take(formats[0], "first", 0).size(), i < kRepeatBurst ? 1u : 0u);
  }
  std::vector<RepeatedLines::Line> out;
  for (int i = 1; i < 100 && out.size() < 2; ++i) {
    std::snprintf(formats[i], sizeof formats[i], "f%d", i);
    out = repeats.take(formats[i], formats[i], i);
  }
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "first");
  EXPECT_EQ(out[0].suffix, " (1 more line like this was not written in the last 1 s)");
}

}  // namespace
}  // namespace bastivo
