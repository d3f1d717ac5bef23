// Reading the three logs page by page, from files the real writers made and
// from files with lines that do not fit.
#include "control/log_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/site_config.h"
#include "control/config_access.h"
#include "control/operation_log.h"
#include "engine/request_logs.h"
#include "engine/test_hooks.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using Fields = std::vector<std::string>;

// Gives back the fields whatever split_log_line returned, so a test can also compare what was left
// in a refused line. Lines expected to be refused pass false as the third argument.
Fields split(LogKind kind, std::string_view line, bool expect_record = true) {
  LogRecord record;
  EXPECT_EQ(split_log_line(kind, line, record), expect_record) << line;
  return record.fields;
}

TEST(LogLines, AccessAndAttack) {
  EXPECT_EQ(split(LogKind::Access, "10.0.0.5 - - [17/Dec/2026 09:05:03 ] \"GET /index.html HTTP/1.1 \" 200"),
            (Fields{"10.0.0.5", "17/Dec/2026", "09:05:03", "GET", "/index.html", "HTTP/1.1", "200"}));
  // The user name is read and not kept; escapes are shown as written.
  EXPECT_EQ(split(LogKind::Access, "10.0.0.5 - alice [17/Dec/2026 09:05:03 ] \"GET /a\\x0d\"b HTTP/1.0 \" 200\r"),
            (Fields{"10.0.0.5", "17/Dec/2026", "09:05:03", "GET", "/a\\x0d\"b", "HTTP/1.0", "200"}));
  // A reason with blanks is kept whole.
  EXPECT_EQ(
      split(LogKind::Attack, "192.0.2.1 - - [01/Jan/2027 00:00:00 ] \"GET /x?q=1 HTTP/1.1 \" 200 BASIC:union select"),
      (Fields{"192.0.2.1", "01/Jan/2027", "00:00:00", "GET", "/x?q=1", "HTTP/1.1", "200", "BASIC:union select"}));
  // An attack line without a reason, and an access line read as an attack
  // line and the other way round.
  EXPECT_EQ(split(LogKind::Attack, "192.0.2.1 - - [01/Jan/2027 00:00:00 ] \"GET / HTTP/1.1 \" 200"),
            (Fields{"192.0.2.1", "01/Jan/2027", "00:00:00", "GET", "/", "HTTP/1.1", "200", ""}));
  EXPECT_EQ(split(LogKind::Access, "192.0.2.1 - - [01/Jan/2027 00:00:00 ] \"GET / HTTP/1.1 \" 200 METHOD"),
            (Fields{"192.0.2.1", "01/Jan/2027", "00:00:00", "GET", "/", "HTTP/1.1", "200"}));
  // A request without a version.
  EXPECT_EQ(split(LogKind::Access, "192.0.2.1 - - [01/Jan/2027 00:00:00 ] \"GET / \" 200"),
            (Fields{"192.0.2.1", "01/Jan/2027", "00:00:00", "GET", "/", "", "200"}));
}

// The access log's combined and JSON lines, and the attack log's JSON lines,
// give the same fields as the firewall's own line; JSON escapes are shown
// as written.
TEST(LogLines, CombinedAndJson) {
  const Fields access{"10.0.0.5", "17/Dec/2026", "09:05:03 +0100", "GET", "/a\\x20b?q=1", "HTTP/1.1", "404"};
  EXPECT_EQ(split(LogKind::Access,
                  "10.0.0.5 - alice [17/Dec/2026:09:05:03 +0100] \"GET /a\\x20b?q=1 HTTP/1.1\" 404 13 \"-\" "
                  "\"Mozilla/5.0 (X11) \\x22q\\x22\""),
            access);
  EXPECT_EQ(split(LogKind::Access,
                  "{\"time\":\"2026-12-17T09:05:03+01:00\",\"address\":\"10.0.0.5\",\"user\":\"alice\","
                  "\"method\":\"GET\",\"target\":\"/a\\\"b\\u00e9\",\"version\":\"HTTP/1.1\",\"referer\":\"\","
                  "\"user_agent\":\"x, \\\"address\\\":y\",\"status\":404,\"bytes\":13,\"duration_ms\":0.250}"),
            (Fields{"10.0.0.5", "2026-12-17", "09:05:03+01:00", "GET", "/a\\\"b\\u00e9", "HTTP/1.1", "404"}));
  EXPECT_EQ(split(LogKind::Attack,
                  "{\"time\":\"2026-12-17T09:05:03+01:00\",\"address\":\"192.0.2.1\",\"user\":\"\","
                  "\"method\":\"GET\",\"target\":\"/x.cfg\",\"version\":\"HTTP/1.1\",\"referer\":\"\","
                  "\"user_agent\":\"\",\"status\":403,\"reason\":\"FILE_TYPE\",\"rule\":\".cfg\",\"place\":\"path\"}"),
            (Fields{"192.0.2.1", "2026-12-17", "09:05:03+01:00", "GET", "/x.cfg", "HTTP/1.1", "403", "FILE_TYPE"}));
  // A JSON line cut short keeps what it gives.
  EXPECT_EQ(split(LogKind::Access, "{\"time\":\"2026-12-17T09:05:03+01:00\",\"address\":\"10.0.0.5\",\"meth"),
            (Fields{"10.0.0.5", "2026-12-17", "09:05:03+01:00", "", "", "", ""}));
}

TEST(LogLines, LinesThatDoNotFitKeepWhatTheyGive) {
  EXPECT_EQ(split(LogKind::Access, "10.0.0.5 - - [17/Dec/2026 09:05"), (Fields{"10.0.0.5", "", "", "", "", "", ""}));
  EXPECT_EQ(split(LogKind::Access, "10.0.0.5 - - [17/Dec/2026 09:05:03 ] \"GET /cut"),
            (Fields{"10.0.0.5", "17/Dec/2026", "09:05:03", "", "", "", ""}));
  EXPECT_EQ(split(LogKind::Access, "garbage"), (Fields{"garbage", "", "", "", "", "", ""}));
  EXPECT_EQ(split(LogKind::Access, "", false), Fields(7));
  EXPECT_EQ(split(LogKind::Access, " leading blank", false), Fields(7));
  EXPECT_EQ(split(LogKind::Operation, "no brackets", false), Fields(5));
  EXPECT_EQ(split(LogKind::Operation, "[  ] [ System ]", false), (Fields{"", "", "System", "", ""}));
  EXPECT_EQ(split(LogKind::Operation, "[ 17/Dec/2026"), (Fields{"17/Dec/2026", "", "", "", ""}));
  EXPECT_EQ(split(LogKind::Operation, "[ 17/Dec/2026 09:05:03 ] [ System"),
            (Fields{"17/Dec/2026", "09:05:03", "", "", ""}));
}

TEST(LogLines, Operation) {
  EXPECT_EQ(split(LogKind::Operation, "[ 17/Dec/2026 09:05:03 ] [ System ] [ Initial ] [ my shop ]"),
            (Fields{"17/Dec/2026", "09:05:03", "System", "Initial", "my shop"}));
  // The site name runs to the " ]" that ends the line, whatever it holds.
  EXPECT_EQ(split(LogKind::Operation, "[ 17/Dec/2026 09:05:03 ] [ System ] [ Save ] [ a ] [ b ]"),
            (Fields{"17/Dec/2026", "09:05:03", "System", "Save", "a ] [ b"}));
  // One of the two blanks belongs to the opening bracket and the other to the closing one, so the
  // site name between them is empty.
  EXPECT_EQ(split(LogKind::Operation, "[ 17/Dec/2026 09:05:03 ] [ System ] [ Quit ] [  ]"),
            (Fields{"17/Dec/2026", "09:05:03", "System", "Quit", ""}));
}

class LogFiles : public ::testing::Test {
 protected:
  // Returns the full path, so that the call can stand directly as the argument of log_open.
  std::string write(const std::string& name, const std::string& content) {
    EXPECT_TRUE(dir.write(name, content));
    return dir.file(name);
  }
  // Checks that the returned count agrees with the page. A failed read gives -1 and would fail
  // this check, so the test that expects a failure calls log_read itself.
  std::vector<LogRecord> read_page(const LogIndex& index, std::size_t first, std::size_t count) {
    std::vector<LogRecord> page;
    const int read = log_read(index, first, count, page);
    EXPECT_EQ(read, static_cast<int>(page.size()));
    return page;
  }
  test::TempDir dir;
};

// The number goes into the target, which lets a test tell which line a record came from. The
// remainder keeps the last part of the address between 0 and 249.
std::string access_line(int n) {
  return "10.0.0." + std::to_string(n % 250) + " - - [17/Dec/2026 09:05:03 ] \"GET /page" + std::to_string(n) +
         " HTTP/1.1 \" 200\n";
}

TEST_F(LogFiles, PagesSkipLinesWithoutARecord) {
  std::string content;
  for (int i = 0; i < 60; ++i) {
    content += access_line(i);
    if (i == 10) content += "\n";                              // empty line
    if (i == 20) content += " not a record\n";                 // no first field
    if (i == 30) content += std::string(3 << 20, 'z') + "\n";  // one long line
  }
  content += "10.0.0.99 - - [17/Dec/2026 09:05";  // the last line, unfinished
  LogIndex index;
  ASSERT_EQ(log_open(index, LogKind::Access, write("ac.log", content)), 0);
  EXPECT_EQ(log_count(index), 62u);
  EXPECT_EQ(index.size, content.size());

  std::vector<LogRecord> page = read_page(index, 25, 25);
  ASSERT_EQ(page.size(), 25u);
  EXPECT_EQ(page[0].fields[4], "/page25");
  EXPECT_EQ(page[0].line, access_line(25).substr(0, access_line(25).size() - 1));
  EXPECT_EQ(page[5].fields[4], "/page30");
  // The long line is a record of its own, read up to the limit.
  EXPECT_EQ(page[6].fields[0], std::string(1 << 20, 'z'));
  EXPECT_EQ(page[7].fields[4], "/page31");

  page = read_page(index, 50, 25);
  ASSERT_EQ(page.size(), 12u);
  EXPECT_EQ(page[10].fields[4], "/page59");
  EXPECT_EQ(page[11].fields[0], "10.0.0.99");
  EXPECT_EQ(page[11].fields[3], "");
  EXPECT_EQ(read_page(index, 62, 25).size(), 0u);
  EXPECT_EQ(read_page(index, 1000, 25).size(), 0u);
}

TEST_F(LogFiles, MissingEmptyAndShortenedFiles) {
  LogIndex index;
  // A failed open leaves an index with no records, and reading from it gives 0 rather than -1.
  EXPECT_EQ(log_open(index, LogKind::Access, dir.file("none.log")), -1);
  EXPECT_EQ(log_count(index), 0u);
  std::vector<LogRecord> page;
  EXPECT_EQ(log_read(index, 0, 25, page), 0);

  ASSERT_EQ(log_open(index, LogKind::Attack, write("empty.log", "")), 0);
  EXPECT_EQ(log_count(index), 0u);

  const std::string path = write("short.log", access_line(1) + access_line(2) + access_line(3));
  ASSERT_EQ(log_open(index, LogKind::Access, path), 0);
  ASSERT_EQ(log_count(index), 3u);
  // The index still holds three records while the file now has one. The read returns only what is
  // there.
  ASSERT_TRUE(test::write_file(path, access_line(1)));
  page = read_page(index, 0, 25);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].fields[4], "/page1");
  // The failure after the removal shows that log_read goes back to the file by its path, and
  // doesn't work from the index alone.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(log_read(index, 0, 25, page), -1);
}

// A viewer follows a file the engine is writing: only what was appended is
// read, and a line the writer has not finished is taken again once it is.
TEST_F(LogFiles, ExtendIndexesWhatWasAppended) {
  const std::string path = write("ac.log", access_line(1) + access_line(2) + access_line(3));
  LogIndex index;
  ASSERT_EQ(log_open(index, LogKind::Access, path), 0);
  EXPECT_EQ(log_extend(index), 0);
  auto append = [&](const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  };
  append(access_line(4) + access_line(5));
  EXPECT_EQ(log_extend(index), 1);
  EXPECT_EQ(log_count(index), 5u);
  const std::string sixth = access_line(6);
  append(sixth.substr(0, 20));  // half a line
  EXPECT_EQ(log_extend(index), 1);
  EXPECT_EQ(log_count(index), 6u);
  append(sixth.substr(20) + access_line(7));
  EXPECT_EQ(log_extend(index), 1);
  ASSERT_EQ(log_count(index), 7u);
  std::vector<LogRecord> page = read_page(index, 4, 25);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].fields[4], "/page5");
  EXPECT_EQ(page[1].fields[4], "/page6");
  EXPECT_EQ(page[2].fields[4], "/page7");
  EXPECT_EQ(index.size, index.complete);

  // Cut or replaced: the caller indexes it afresh.
  ASSERT_TRUE(test::write_file(path, access_line(9)));
  EXPECT_EQ(log_extend(index), -1);
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(log_extend(index), -1);
}

// A search's results lie in several files; a page runs across them.
TEST_F(LogFiles, PartsAreReadAsOneList) {
  std::vector<LogIndex> parts(3);
  ASSERT_EQ(log_open(parts[0], LogKind::Access, write("a.log", access_line(1) + access_line(2))), 0);
  ASSERT_EQ(log_open(parts[1], LogKind::Access, write("b.log", "")), 0);
  ASSERT_EQ(log_open(parts[2], LogKind::Access, write("c.log", access_line(3) + access_line(4) + access_line(5))), 0);
  std::vector<LogRecord> page;
  ASSERT_EQ(log_read_parts(parts, 1, 3, page), 3);
  EXPECT_EQ(page[0].fields[4], "/page2");
  EXPECT_EQ(page[1].fields[4], "/page3");
  EXPECT_EQ(page[2].fields[4], "/page4");
  ASSERT_EQ(log_read_parts(parts, 4, 25, page), 1);
  EXPECT_EQ(page[0].fields[4], "/page5");
  EXPECT_EQ(log_read_parts(parts, 5, 25, page), 0);
  ASSERT_EQ(unlink(dir.file("c.log").c_str()), 0);
  EXPECT_EQ(log_read_parts(parts, 0, 25, page), -1);
}

// Lines as the engine's writers and the operation log write them.
TEST_F(LogFiles, ReadsWhatTheWritersWrote) {
  SiteConfig config;
  config_init(&config, dir.path().c_str());
  ASSERT_TRUE(dir.make_dir("attack"));
  config.attack_log = dir.file("attack/ ");
  config.attack_log_enable = 1;
  config.log_rotation = 4;
  LogEntry entry;
  entry.address = IpAddress::v4(0xC0000210);
  entry.user = "alice";
  const std::string method = "GET", target = "/a b\x01?q=<script>", version = "HTTP/1.1";
  entry.method = method;
  entry.target = target;
  entry.version = version;
  entry.status = 200;
  entry.reason = "BASIC:xss script";
  request_logs_close();
  attack_log_write(entry, config, std::time(nullptr));
  // An IPv6 client is written whole and read as one field.
  ASSERT_TRUE(parse_ip("2001:db8:aaaa:bbbb:cccc:dddd:eeee:1", entry.address));
  attack_log_write(entry, config, std::time(nullptr));
  request_logs_close();

  LogIndex index;
  ASSERT_EQ(log_open(index, LogKind::Attack, config.attack_log), 0);
  std::vector<LogRecord> page = read_page(index, 0, 25);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[1].fields[0], "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1");
  EXPECT_EQ(page[1].fields[3], "GET");
  EXPECT_EQ(page[1].fields[7], "BASIC:xss script");
  const Fields& f = page[0].fields;
  EXPECT_EQ(f[0], "192.0.2.16");
  EXPECT_EQ(f[3], "GET");
  // The blank the client sent in the target is escaped by the writer, so
  // the target stays one word and the version keeps its place.
  EXPECT_EQ(f[4], "/a\\x20b\\x01?q=<script>");
  EXPECT_EQ(f[5], "HTTP/1.1");
  EXPECT_EQ(f[6], "200");
  EXPECT_EQ(f[7], "BASIC:xss script");

  config.system_log = dir.file("operation.log");
  config.system_log_enable = 1;
  operation_log_write("System", "BasicSetting", "my shop  2", config);
  operation_log_write("System", "Save", "", config);
  operation_log_close();
  ASSERT_EQ(log_open(index, LogKind::Operation, config.system_log), 0);
  page = read_page(index, 0, 25);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].fields[2], "System");
  EXPECT_EQ(page[0].fields[3], "BasicSetting");
  EXPECT_EQ(page[0].fields[4], "my shop  2");
  EXPECT_EQ(page[1].fields[3], "Save");
  EXPECT_EQ(page[1].fields[4], "");
  config_free(&config);
}

TEST_F(LogFiles, CurrentFileIsTheNewestByNameInTheLogsDirectory) {
  SiteConfig& config = site_config();
  config_init(&config, dir.path().c_str());
  ASSERT_TRUE(dir.make_dir("logfiles/access"));
  ASSERT_TRUE(dir.make_dir("logfiles/attack"));
  with_config([&](SiteConfig& c) {
    c.access_log = dir.file("logfiles/access/ ");  // as loaded: no file named yet
    c.attack_log = dir.file("logfiles/attack/at261217_090503.log");
    c.system_log = dir.file("logfiles/operation.log");
  });
  EXPECT_EQ(log_current_file(LogKind::Access), "");
  EXPECT_EQ(log_current_file(LogKind::Attack), "");
  EXPECT_EQ(log_current_file(LogKind::Operation), dir.file("logfiles/operation.log"));

  write("logfiles/access/ac261217_090503.log", access_line(1));
  write("logfiles/access/ac261218_000000.log", access_line(2));  // the service wrote this one
  write("logfiles/access/ac261217_230000.log", access_line(3));
  write("logfiles/access/notes.txt", "x");
  write("logfiles/access/zz.log", "x");
  ASSERT_TRUE(dir.make_dir("logfiles/access/ac991231_000000.log"));  // a directory is no log
  write("logfiles/attack/at261217_090503.log", "");
  EXPECT_EQ(log_current_file(LogKind::Access), dir.file("logfiles/access/ac261218_000000.log"));
  EXPECT_EQ(log_current_file(LogKind::Attack), dir.file("logfiles/attack/at261217_090503.log"));
  // The earlier files, newest first, for the viewer's choice.
  EXPECT_EQ(log_files(LogKind::Access), (std::vector<std::string>{dir.file("logfiles/access/ac261218_000000.log"),
                                                                  dir.file("logfiles/access/ac261217_230000.log"),
                                                                  dir.file("logfiles/access/ac261217_090503.log")}));
  EXPECT_EQ(log_files(LogKind::Operation), std::vector<std::string>{dir.file("logfiles/operation.log")});

  with_config([](SiteConfig& c) {
    c.access_log.clear();
    c.system_log.clear();
  });
  EXPECT_EQ(log_current_file(LogKind::Access), "");
  EXPECT_EQ(log_current_file(LogKind::Operation), "");
  config_free(&config);
}

}  // namespace
}  // namespace bastivo
