// The access and attack log writers against real files in a temporary
// directory, with the time given explicitly.
#include "engine/request_logs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config/site_config.h"
#include "engine/log_message.h"
#include "engine/test_hooks.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using namespace std::chrono_literals;

struct Clock {
  int year, month, day, hour, minute, second;
};

// Seconds for a local time of the zone the suite runs in.
int64_t local(Clock c) {
  std::tm t{};
  t.tm_year = c.year - 1900;
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  t.tm_sec = c.second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

constexpr Clock kDec17{2026, 12, 17, 9, 5, 3};
constexpr const char* kLine = "10.0.0.5 - - [17/Dec/2026 09:05:03 ] \"GET /index.html HTTP/1.1 \" 200\n";

class RequestLogsTest : public ::testing::Test {
 protected:
  // A zone nine hours east of UTC without daylight saving: a writer that
  // used UTC instead of local time would name and date everything wrongly.
  static void SetUpTestSuite() {
    const char* tz = getenv("TZ");
    saved_tz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "JST-9", 1);
    tzset();
  }

  static void TearDownTestSuite() {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  void SetUp() override {
    request_logs_close();
    ASSERT_TRUE(dir_.make_dir("access"));
    ASSERT_TRUE(dir_.make_dir("attack"));
    config_.access_log = dir_.file("access/");
    config_.attack_log = dir_.file("attack/");
    config_.access_log_enable = 1;
    config_.attack_log_enable = 1;
    config_.log_rotation = 4;
    entry_ = LogEntry{};
    entry_.address = IpAddress::v4(0x0a000005);  // 10.0.0.5
    set_request("GET", "/index.html", "HTTP/1.1");
  }

  void TearDown() override { request_logs_close(); }

  // The entry's spans point into request_ and user_, which it does not own.
  void set_request(Span method, Span target, Span version) {
    request_.assign(method);
    request_.append(target);
    request_.append(version);
    entry_.method = Span(request_.data(), method.size());
    entry_.target = Span(request_.data() + method.size(), target.size());
    entry_.version = Span(request_.data() + method.size() + target.size(), version.size());
  }
  void set_user(const char* user) {
    user_ = user;
    entry_.user = user_;
  }

  // One line of each log for the entry, with status (and reason), at now.
  void access(int status, int64_t now) {
    entry_.status = status;
    access_log_write(entry_, config_, now);
  }
  void attack(int status, const char* reason, int64_t now) {
    entry_.status = status;
    entry_.reason = reason;
    attack_log_write(entry_, config_, now);
  }

  // Names of the files in a log directory, in order.
  std::vector<std::string> files(const std::string& log) const { return test::list_dir(dir_.file(log)); }

  std::string content(const std::string& log, const std::string& name) const { return dir_.read(log + "/" + name); }

  static inline std::optional<std::string> saved_tz_;
  test::TempDir dir_{"request_logs"};
  SiteConfig config_;
  LogEntry entry_;
  std::string request_;
  std::string user_;
};

TEST_F(RequestLogsTest, LinesAndFileNames) {
  int64_t now = local(kDec17);
  access(200, now);
  set_user("alice");
  access(200, now);

  attack(200, "DOS_PROTECT:IP_UNDER_DAMP", now);
  set_user("");
  attack(200, "BASIC:sql injection", now);

  ASSERT_EQ(files("access"), std::vector<std::string>{"ac261217_090503.log"});
  ASSERT_EQ(files("attack"), std::vector<std::string>{"at261217_090503.log"});
  // The configured paths now name the files in use.
  EXPECT_EQ(config_.access_log, dir_.file("access/ac261217_090503.log"));
  EXPECT_EQ(config_.attack_log, dir_.file("attack/at261217_090503.log"));
  EXPECT_EQ(content("access", "ac261217_090503.log"),
            std::string(kLine) + "10.0.0.5 - alice [17/Dec/2026 09:05:03 ] \"GET /index.html HTTP/1.1 \" 200\n");
  EXPECT_EQ(content("attack", "at261217_090503.log"),
            "10.0.0.5 - alice [17/Dec/2026 09:05:03 ] \"GET /index.html HTTP/1.1 \" 200 DOS_PROTECT:IP_UNDER_DAMP\n"
            "10.0.0.5 - - [17/Dec/2026 09:05:03 ] \"GET /index.html HTTP/1.1 \" 200 BASIC:sql injection\n");
}

// The address opens the line whole, in either family: an IPv4 line is as
// it always was, and an IPv6 one is not cut where an IPv4 one would end.
TEST_F(RequestLogsTest, TheAddressIsWrittenWhole) {
  const int64_t now = local(kDec17);
  struct Case {
    const char* written;
    const char* line_start;
  };
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5 - - ["},
      {"255.255.255.255", "255.255.255.255 - - ["},
      {"::ffff:192.0.2.7", "192.0.2.7 - - ["},
      {"::1", "::1 - - ["},
      {"2001:0db8:1234:5678:9abc:def0:1234:5678", "2001:db8:1234:5678:9abc:def0:1234:5678 - - ["},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff - - ["},
  };
  std::string expected;
  for (const Case& c : cases) {
    ASSERT_TRUE(parse_ip(c.written, entry_.address)) << c.written;
    access(200, now);
    attack(403, "BASIC:x", now);
    expected += std::string(c.line_start) + "17/Dec/2026 09:05:03 ] \"GET /index.html HTTP/1.1 \" 200\n";
  }
  EXPECT_EQ(content("access", "ac261217_090503.log"), expected);
  const std::string attacks = content("attack", "at261217_090503.log");
  EXPECT_NE(attacks.find("\n2001:db8:1234:5678:9abc:def0:1234:5678 - - [17/Dec/2026 09:05:03 ] \"GET /index.html "
                         "HTTP/1.1 \" 403 BASIC:x\n"),
            std::string::npos)
      << attacks;
}

TEST_F(RequestLogsTest, EngineCallsUseTheProcessConfigurationAndLoopTime) {
  SiteConfig& config = site_config();
  std::string saved_path = config.access_log;
  uint8_t saved_enable = config.access_log_enable;
  uint32_t saved_rotation = config.log_rotation;
  config.access_log = config_.access_log;
  config.access_log_enable = 1;
  config.log_rotation = 4;
  set_engine_now(local(kDec17));

  entry_.status = 200;
  access_log_write(entry_);

  config.access_log = saved_path;
  config.access_log_enable = saved_enable;
  config.log_rotation = saved_rotation;
  ASSERT_EQ(files("access"), std::vector<std::string>{"ac261217_090503.log"});
  EXPECT_EQ(content("access", "ac261217_090503.log"), kLine);
}

struct RotationCase {
  const char* name;
  uint32_t rotation;
  Clock first;
  Clock second;
  bool new_file;
};

void PrintTo(const RotationCase& c, std::ostream* out) { *out << c.name; }

std::string access_file_name(Clock c) {
  char name[32];
  std::snprintf(name, sizeof name, "ac%02d%02d%02d_%02d%02d%02d.log", c.year - 2000, c.month, c.day, c.hour, c.minute,
                c.second);
  return name;
}

class RotationTest : public RequestLogsTest, public ::testing::WithParamInterface<RotationCase> {};

// Two requests; the second either starts a file named for its own time or
// joins the first one's file.
TEST_P(RotationTest, SecondRequest) {
  const RotationCase& c = GetParam();
  config_.log_rotation = c.rotation;
  access(200, local(c.first));
  access(200, local(c.second));

  std::string first = access_file_name(c.first);
  if (c.new_file) {
    std::string second = access_file_name(c.second);
    ASSERT_EQ(files("access"), (std::vector<std::string>{first, second}));
    EXPECT_EQ(config_.access_log, dir_.file("access/" + second));
    EXPECT_EQ(content("access", first).size(), std::strlen(kLine));
    EXPECT_EQ(content("access", second).size(), std::strlen(kLine));
  } else {
    ASSERT_EQ(files("access"), std::vector<std::string>{first});
    EXPECT_EQ(content("access", first).size(), 2 * std::strlen(kLine));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Periods, RotationTest,
    ::testing::Values(RotationCase{"HourTurns", 0, {2026, 12, 17, 10, 59, 59}, {2026, 12, 17, 11, 0, 1}, true},
                      RotationCase{"SameHour", 0, {2026, 12, 17, 10, 0, 0}, {2026, 12, 17, 10, 59, 59}, false},
                      RotationCase{"DayTurns", 1, {2026, 12, 17, 23, 59, 59}, {2026, 12, 18, 0, 0, 1}, true},
                      RotationCase{"SameDay", 1, {2026, 12, 17, 0, 0, 0}, {2026, 12, 17, 23, 59, 59}, false},
                      RotationCase{"WeekdayTurns", 2, {2026, 12, 17, 12, 0, 0}, {2026, 12, 18, 8, 0, 0}, true},
                      // Only the day of the week is compared: a Thursday a week later
                      // still writes to the file opened on the Thursday before.
                      RotationCase{"SameWeekdayNextWeek", 2, {2026, 12, 17, 12, 0, 0}, {2026, 12, 24, 8, 0, 0}, false},
                      RotationCase{"MonthTurns", 3, {2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 0}, true},
                      RotationCase{"SameMonth", 3, {2026, 12, 1, 0, 0, 0}, {2026, 12, 31, 23, 59, 59}, false},
                      RotationCase{"Never", 4, {2026, 12, 17, 10, 0, 0}, {2027, 3, 2, 18, 30, 0}, false},
                      RotationCase{
                          "SizeIgnoresTime", 1 << 20, {2026, 12, 17, 10, 0, 0}, {2027, 3, 2, 18, 30, 0}, false}),
    [](const ::testing::TestParamInfo<RotationCase>& info) { return std::string(info.param.name); });

TEST_F(RequestLogsTest, SizeLimit) {
  const std::size_t line = std::strlen(kLine);
  config_.log_rotation = static_cast<uint32_t>(2 * line);
  int64_t t = local(kDec17);

  // A file of exactly the limit takes another line; the line that passes the
  // limit is the old file's last, and the next goes to the file named then,
  // which is made only with that line.
  for (int i = 0; i < 3; ++i) access(200, t + i);
  EXPECT_EQ(files("access"), std::vector<std::string>{"ac261217_090503.log"});
  access(200, t + 3);
  EXPECT_EQ(files("access"), (std::vector<std::string>{"ac261217_090503.log", "ac261217_090505.log"}));
  EXPECT_EQ(content("access", "ac261217_090503.log").size(), 3 * line);
  EXPECT_EQ(content("access", "ac261217_090505.log").size(), line);

  // Within one second the new file is the old file, and appending continues.
  request_logs_close();
  ASSERT_TRUE(dir_.make_dir("again"));
  config_.access_log = dir_.file("again/");
  for (int i = 0; i < 4; ++i) access(200, t);
  ASSERT_EQ(files("again"), std::vector<std::string>{"ac261217_090503.log"});
  EXPECT_EQ(content("again", "ac261217_090503.log").size(), 4 * line);
}

// The size the limit is held to is counted line by line: lines with
// escapes, an empty field, a user and a reason must count exactly what the
// file grew by, or the file would turn a line early or late.
TEST_F(RequestLogsTest, SizeLimitCountsEscapedLinesExactly) {
  set_request("GET", Span("/a b\"c\\d\x01\xff", 10), "");
  set_user("bob");
  const int64_t t = local(kDec17);
  attack(403, "BASIC:xss", t);
  const std::size_t line = content("attack", "at261217_090503.log").size();
  EXPECT_EQ(content("attack", "at261217_090503.log"),
            "10.0.0.5 - bob [17/Dec/2026 09:05:03 ] \"GET /a\\x20b\\x22c\\x5cd\\x01\\xff - \" 403 BASIC:xss\n");

  config_.log_rotation = static_cast<uint32_t>(3 * line);
  for (int i = 1; i < 5; ++i) {
    attack(403, "BASIC:xss", t + i);
  }
  // Three lines fill the first file to the limit, the fourth passes it and
  // the fifth starts the file opened then.
  EXPECT_EQ(files("attack"), (std::vector<std::string>{"at261217_090503.log", "at261217_090506.log"}));
  EXPECT_EQ(content("attack", "at261217_090503.log").size(), 4 * line);
  EXPECT_EQ(content("attack", "at261217_090506.log").size(), line);
}

TEST_F(RequestLogsTest, LogSwitchedOffOrWithoutPathWritesNothing) {
  int64_t now = local(kDec17);
  config_.attack_log_enable = 0;
  config_.access_log_enable = 0;
  attack(200, "METHOD", now);
  access(200, now);

  config_.attack_log_enable = 1;
  config_.access_log_enable = 1;
  config_.attack_log.clear();
  config_.access_log.clear();
  attack(200, "METHOD", now);
  access(200, now);

  EXPECT_TRUE(files("access").empty());
  EXPECT_TRUE(files("attack").empty());
}

// Every field is one word that reads back one way: blanks, double quotes
// and backslashes inside it are escaped, and an empty field is "-", in both
// logs.
TEST_F(RequestLogsTest, FieldsStayOneWordEach) {
  using namespace std::string_view_literals;
  struct Case {
    const char* user;
    Span method, target, version;
    const char* fields;  // what stands between the user and the status
  };
  const Case cases[] = {
      {"", "GET"sv, "/"sv, "HTTP/1.1 \" 200 FORGED"sv,
       "- [17/Dec/2026 09:05:03 ] \"GET / HTTP/1.1\\x20\\x22\\x20200\\x20FORGED"},
      {"a b\"c\\", "GET"sv, "/x"sv, "HTTP/1.1"sv, "a\\x20b\\x22c\\x5c [17/Dec/2026 09:05:03 ] \"GET /x HTTP/1.1"},
      {"", "GET"sv, "/"sv, ""sv, "- [17/Dec/2026 09:05:03 ] \"GET / -"},
      {"", ""sv, ""sv, ""sv, "- [17/Dec/2026 09:05:03 ] \"- - -"},
      {"-", "\\x41"sv, "/%20"sv, "HTTP/1.1"sv, "- [17/Dec/2026 09:05:03 ] \"\\x5cx41 /%20 HTTP/1.1"},
  };
  std::string access_lines;
  std::string attack_lines;
  for (const Case& c : cases) {
    set_user(c.user);
    set_request(c.method, c.target, c.version);
    access(200, local(kDec17));
    attack(403, "METHOD", local(kDec17));
    access_lines += std::string("10.0.0.5 - ") + c.fields + " \" 200\n";
    attack_lines += std::string("10.0.0.5 - ") + c.fields + " \" 403 METHOD\n";
  }
  EXPECT_EQ(content("access", "ac261217_090503.log"), access_lines);
  EXPECT_EQ(content("attack", "at261217_090503.log"), attack_lines);
}

TEST_F(RequestLogsTest, RequestBytesOutsidePrintableAsciiAreEscaped) {
  using namespace std::string_view_literals;
  set_request("GET"sv, "/a\r\nb\x1b[2J\x7f\xff\xc3\xa9\\x"sv, "HTTP/1.1\r\n\t\0z"sv);
  attack(200, "BASIC:xss", local(kDec17));

  std::string text = content("attack", "at261217_090503.log");
  EXPECT_EQ(text,
            "10.0.0.5 - - [17/Dec/2026 09:05:03 ] \"GET /a\\x0d\\x0ab\\x1b[2J\\x7f\\xff\\xc3\\xa9\\x5cx "
            "HTTP/1.1\\x0d\\x0a\\x09\\x00z \" 200 BASIC:xss\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(RequestLogsTest, MissingDirectoryDropsLinesUntilItExists) {
  int64_t t = local(kDec17);
  config_.access_log = dir_.file("later/");
  access(200, t);
  EXPECT_FALSE(test::path_exists(dir_.file("later")));

  ASSERT_TRUE(dir_.make_dir("later"));
  set_request("GET", "/second", "HTTP/1.1");
  access(200, t + 1);
  ASSERT_EQ(files("later"), std::vector<std::string>{"ac261217_090504.log"});
  EXPECT_EQ(content("later", "ac261217_090504.log"),
            "10.0.0.5 - - [17/Dec/2026 09:05:04 ] \"GET /second HTTP/1.1 \" 200\n");
}

}  // namespace
}  // namespace bastivo

namespace bastivo {
namespace {

// Bytes of the log's own files (prefix "ac") in a directory.
uint64_t own_bytes(const test::TempDir& dir, const std::string& log) {
  uint64_t total = 0;
  for (const std::string& name : test::list_dir(dir.file(log))) {
    if (name.size() == 19 && name.rfind("ac", 0) == 0) total += dir.read(log + "/" + name).size();
  }
  return total;
}

// A flood of requests cannot fill the disk: past the limit the oldest files
// of that log go, and nothing else in the directory is touched.
TEST_F(RequestLogsTest, RetentionRemovesTheOldestFilesOfThatLogOnly) {
  const std::size_t line = std::strlen(kLine);
  config_.log_rotation = static_cast<uint32_t>(2 * line);  // three lines a file
  config_.log_retention = 10 * line;
  const std::string foreign(20 * line, 'x');
  ASSERT_TRUE(dir_.write("access/notes.txt", foreign));
  ASSERT_TRUE(dir_.write("access/at261201_000000.log", foreign));
  ASSERT_TRUE(dir_.write("access/ac261201_000000.log.gz", foreign));
  const int64_t t = local(kDec17);
  std::vector<std::string> made;
  for (int i = 0; i < 40; ++i) {
    access(200, t + i);
    EXPECT_LE(own_bytes(dir_, "access"), config_.log_retention) << i;
    for (const std::string& name : files("access")) {
      if (name.size() != 19 || name.rfind("ac", 0) != 0) continue;
      if (std::find(made.begin(), made.end(), name) == made.end()) made.push_back(name);
    }
  }
  std::sort(made.begin(), made.end());
  std::vector<std::string> kept = files("access");
  for (const char* name : {"ac261201_000000.log.gz", "at261201_000000.log", "notes.txt"}) {
    auto at = std::find(kept.begin(), kept.end(), name);
    ASSERT_NE(at, kept.end()) << name;
    EXPECT_EQ(content("access", name), foreign);
    kept.erase(at);
  }
  // What is left is the newest files, the last of them holding the last line.
  ASSERT_GE(kept.size(), 2u);
  EXPECT_GT(made.size(), kept.size() + 3);
  EXPECT_EQ(std::vector<std::string>(made.end() - static_cast<std::ptrdiff_t>(kept.size()), made.end()), kept);
  EXPECT_NE(content("access", kept.back()).find("09:05:42 ]"), std::string::npos);
}

// With no rotation a single file would pass any limit: a new file is
// started, and the old one goes with the next count.
TEST_F(RequestLogsTest, AFileThatAloneHoldsMoreThanTheLimitIsReplaced) {
  const std::size_t line = std::strlen(kLine);
  config_.log_rotation = 4;
  config_.log_retention = 3 * line;
  const int64_t t = local(kDec17);
  for (int i = 0; i < 12; ++i) {
    access(200, t + i);
    EXPECT_LE(own_bytes(dir_, "access"), 4 * line) << i;
  }
  // The newest line is kept (the file that follows it may be empty yet).
  const std::vector<std::string> kept = files("access");
  std::string all;
  for (const std::string& name : kept) all += content("access", name);
  EXPECT_NE(all.find("09:05:14 ]"), std::string::npos);
  EXPECT_EQ(std::find(kept.begin(), kept.end(), "ac261217_090503.log"), kept.end());
}

// A disk that stops taking lines (here a pipe nobody reads, as the log's
// file) holds up only the thread that is writing: another thread queues its
// lines and goes on; lines past what the queue may hold are dropped, counted
// and said once writing goes on; and what was queued comes out whole, in
// the order each thread made it.
TEST_F(RequestLogsTest, AWriterStuckOnItsDiskHoldsUpNoOtherThread) {
  const int64_t t = local(kDec17);
  set_engine_now(t);
  const std::string fifo = dir_.file("access/ac261217_090503.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  const std::string pad(3000, 'p');
  // Each thread's entries point into targets of its own.
  auto write_lines = [&](const char* who, int count) {
    LogEntry entry = entry_;
    entry.status = 200;
    for (int i = 0; i < count; ++i) {
      const std::string target = std::string("/") + who + "/" + std::to_string(i) + "/" + pad;
      entry.target = target;
      access_log_write(entry, config_, t);
    }
  };
  constexpr int kStuck = 64;  // far more than the pipe holds
  constexpr int kOther = 2000;  // more than the queue may hold
  std::atomic<bool> stuck_done{false};
  testing::internal::CaptureStderr();
  std::thread stuck([&] {
    write_lines("a", kStuck);
    stuck_done = true;
  });
  // The pipe is full (what it holds has stopped growing): the writer is
  // held in its write.
  int held = 0;
  int steady = 0;
  for (int i = 0; i < 200 && steady < 4; ++i) {
    std::this_thread::sleep_for(25ms);
    int now_held = 0;
    ASSERT_EQ(::ioctl(reader, FIONREAD, &now_held), 0);
    steady = now_held > 0 && now_held == held ? steady + 1 : 0;
    held = now_held;
  }
  ASSERT_EQ(steady, 4) << "the pipe never filled";
  ASSERT_FALSE(stuck_done);

  auto other = std::async(std::launch::async, [&] { write_lines("b", kOther); });
  const bool went_on = other.wait_for(10s) == std::future_status::ready;

  std::string out;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (stuck_done && other.wait_for(0s) == std::future_status::ready) {
      break;
    } else {
      pollfd p{reader, POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  }
  stuck.join();
  other.wait();
  const std::string said = testing::internal::GetCapturedStderr();
  ::close(reader);
  ASSERT_TRUE(went_on) << "another thread's lines waited for the stuck disk";

  // Every line whole, each thread's in its order; the other thread's lines
  // that came out are its first ones, those after them were lost.
  int next[2] = {0, 0};
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line cut short";
    const std::string line = out.substr(at, end - at + 1);
    at = end + 1;
    const std::size_t slash = line.find("GET /");
    ASSERT_NE(slash, std::string::npos) << line;
    const int who = line[slash + 5] == 'a' ? 0 : 1;
    const std::string expected = "10.0.0.5 - - [17/Dec/2026 09:05:03 ] \"GET /" + std::string(who == 0 ? "a" : "b") +
                                 "/" + std::to_string(next[who]) + "/" + pad + " HTTP/1.1 \" 200\n";
    ASSERT_EQ(line, expected);
    ++next[who];
  }
  EXPECT_EQ(next[0], kStuck);
  EXPECT_GT(next[1], 0);
  ASSERT_LT(next[1], kOther);
  EXPECT_EQ(said, std::to_string(t) + " access log: " + std::to_string(kOther - next[1]) +
                      " lines were lost while the disk could not keep up\n");
}

// A tmpfs of its own that the test fills: lines that find no room are lost
// (said once), requests go on, the file keeps only whole lines, and the
// return of room is said too. Mounting needs root.
class FullDiskLogsTest : public RequestLogsTest {
 protected:
  void SetUp() override {
    RequestLogsTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    mount_point_ = dir_.file("access");
    const std::string command = "mount -t tmpfs -o size=64k bastivo-test " + mount_point_;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    mounted_ = true;
  }
  void TearDown() override {
    RequestLogsTest::TearDown();
    if (mounted_) {
      EXPECT_EQ(std::system(("umount " + mount_point_).c_str()), 0);
    }
  }

  // Fills the file system with one file until no byte more fits.
  void fill() {
    FILE* f = std::fopen((mount_point_ + "/filler").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(512, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {}
    while (std::fputc('f', f) != EOF) {}
    std::fclose(f);
  }

  std::string mount_point_;
  bool mounted_ = false;
};

TEST_F(FullDiskLogsTest, AFullDiskIsSaidOnceAndAgainWhenWritingWorks) {
  const int64_t t = local(kDec17);
  const std::size_t line = std::strlen(kLine);
  set_engine_now(t);
  access(200, t);
  ASSERT_EQ(files("access"), std::vector<std::string>{"ac261217_090503.log"});
  fill();

  testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) access(200, t);
  const std::string full = testing::internal::GetCapturedStderr();
  const std::string path = mount_point_ + "/ac261217_090503.log";
  EXPECT_EQ(full, std::to_string(t) + " access log: cannot write " + path +
                      ": No space left on device; requests are still served, their lines are lost until it can\n");
  // Only whole lines: what did not fit was cut away again.
  const std::string kept = content("access", "ac261217_090503.log");
  ASSERT_EQ(kept.size() % line, 0u) << kept;
  for (std::size_t at = 0; at < kept.size(); at += line) EXPECT_EQ(kept.substr(at, line), kLine);

  ASSERT_EQ(::unlink((mount_point_ + "/filler").c_str()), 0);
  testing::internal::CaptureStderr();
  set_request("GET", "/after", "HTTP/1.1");
  access(200, t);
  access(200, t);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::to_string(t) + " access log: writing " + path + " again\n");
  const std::string after = content("access", "ac261217_090503.log");
  const std::string again = "10.0.0.5 - - [17/Dec/2026 09:05:03 ] \"GET /after HTTP/1.1 \" 200\n";
  EXPECT_EQ(after, kept + again + again);
}

// A disk full from the start: the first line of each second would make a
// new file and find no room in it. No file is left for a line that could
// not be written, so that a day on a full disk does not end with 86,400
// empty files; the first line that fits makes its file.
TEST_F(FullDiskLogsTest, NoFileIsMadeForALineThatCannotBeWritten) {
  const int64_t t = local(kDec17);
  set_engine_now(t);
  fill();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) access(200, t + i);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(files("access"), std::vector<std::string>{"filler"});
  EXPECT_EQ(said, std::to_string(t) + " access log: cannot write " + mount_point_ +
                      "/ac261217_090503.log: No space left on device; requests are still served, their lines are "
                      "lost until it can\n");

  ASSERT_EQ(::unlink((mount_point_ + "/filler").c_str()), 0);
  testing::internal::CaptureStderr();
  access(200, t + 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::to_string(t) + " access log: writing " + mount_point_ + "/ac261217_090508.log again\n");
  EXPECT_EQ(files("access"), std::vector<std::string>{"ac261217_090508.log"});
  EXPECT_EQ(content("access", "ac261217_090508.log"),
            "10.0.0.5 - - [17/Dec/2026 09:05:08 ] \"GET /index.html HTTP/1.1 \" 200\n");
}

}  // namespace
}  // namespace bastivo
