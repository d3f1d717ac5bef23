// The log search: each condition of the filter over real log lines, the
// readers of its texts, and the scan of real files with its batches, its
// order across files and its cancelling.
#include "control/log_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

const char kAccess[] = "10.1.2.3 - alice [17/Dec/2026 09:05:03 ] \"GET /Shop/Cart.html?item=12 HTTP/1.1 \" 200";
// After the status comes the reason, here a check and a rule name joined by a colon. The rule
// condition takes either the check alone or the whole pair.
const char kAttack[] =
    "192.0.2.7 - - [18/Dec/2026 23:59:59 ] \"POST /login?user=x%27+or+1=1 HTTP/1.1 \" 403 BASIC:sqli_tautology";
// The reason has DETECT: in front and the status is 200. The rule condition has to look behind
// that prefix to find BASIC:xss_script_tag.
const char kDetected[] =
    "192.0.2.8 - - [19/Dec/2026 00:00:00 ] \"GET /q?x=%3Cscript HTTP/1.1 \" 200 DETECT:BASIC:xss_script_tag";
// A place follows the rule after a space and has a colon of its own, so the rule name must end at
// the space.
const char kPlaced[] =
    "192.0.2.8 - - [19/Dec/2026 00:00:00 ] \"POST /login HTTP/1.1 \" 403 BASIC:sqli_union_select cookie:sid";
// Prefix, check and place together, with no rule name after the check: FILE_TYPE alone has to
// match.
const char kPlacedFile[] =
    "192.0.2.8 - - [19/Dec/2026 00:00:00 ] \"POST /up HTTP/1.1 \" 403 DETECT:FILE_TYPE upload:avatar";
const char kOperation[] = "[ 17/Dec/2026 09:05:03 ] [ System ] [ BasicSetting ] [ My Shop ]";
// An IPv6 client is written whole.
const char kAccess6[] =
    "2001:db8:1:2::7 - - [17/Dec/2026 09:05:03 ] \"GET /Shop/Cart.html?item=12 HTTP/1.1 \" 200";

// Splits the line as a reader of the log would, then asks the filter. A line that does not split
// is reported but does not stop the run, so the filter's answer for it means nothing.
bool matches(LogKind kind, const char* line, const LogFilter& filter) {
  LogFields fields;
  EXPECT_TRUE(split_log_fields(kind, line, fields)) << line;
  return log_filter_matches(filter, kind, fields);
}

// The parser fills the address and prefix in place, and its result becomes the switch that turns
// the condition on. All other conditions stay unset, so a caller may add more to the filter
// returned.
LogFilter with_address(const char* text) {
  LogFilter f;
  f.has_address = parse_log_address(text, f.address, f.prefix);
  EXPECT_TRUE(f.has_address) << text;
  return f;
}

TEST(LogFilterTest, EachConditionOverRealLines) {
  struct Case {
    const char* what;
    LogKind kind;
    const char* line;
    LogFilter filter;
    bool found;
  };
  // Lets a row build its filter inside the table: the lambda changes a default filter, and
  // whatever it leaves alone sets no condition. The parameter is generic because each lambda has a
  // type of its own.
  auto make = [](auto&& set) {
    LogFilter f;
    set(f);
    return f;
  };
  // Most conditions have a row that matches and a near miss. Both time bounds are inclusive: from
  // and to equal to 20261217090503 find the line, while a from one second later or a to one second
  // earlier does not.
  const Case cases[] = {
      {"no condition", LogKind::Access, kAccess, {}, true},
      {"address", LogKind::Access, kAccess, with_address("10.1.2.3"), true},
      {"another address", LogKind::Access, kAccess, with_address("10.1.2.30"), false},
      {"a network", LogKind::Access, kAccess, with_address("10.1.0.0/16"), true},
      {"another network", LogKind::Access, kAccess, with_address("10.2.0.0/16"), false},
      {"every address", LogKind::Access, kAccess, with_address("0.0.0.0/0"), true},
      {"an IPv6 client by its address", LogKind::Access, kAccess6, with_address("2001:db8:1:2::7"), true},
      {"an IPv6 client by its /64", LogKind::Access, kAccess6, with_address("2001:db8:1:2::/64"), true},
      {"another /64", LogKind::Access, kAccess6, with_address("2001:db8:1:3::/64"), false},
      {"an IPv6 network takes no IPv4 client", LogKind::Access, kAccess, with_address("::/0"), false},
      {"an IPv4 network takes no IPv6 client", LogKind::Access, kAccess6, with_address("0.0.0.0/0"), false},
      {"time inside", LogKind::Access, kAccess,
       make([](LogFilter& f) { f.from = 20261217090503; f.to = 20261217090503; }), true},
      {"time after", LogKind::Access, kAccess, make([](LogFilter& f) { f.from = 20261217090504; }), false},
      {"time before", LogKind::Access, kAccess, make([](LogFilter& f) { f.to = 20261217090502; }), false},
      {"a later year orders later", LogKind::Access, kAccess, make([](LogFilter& f) { f.to = 20270101000000; }), true},
      {"method in any case", LogKind::Access, kAccess, make([](LogFilter& f) { f.method = "get"; }), true},
      {"method whole", LogKind::Access, kAccess, make([](LogFilter& f) { f.method = "GE"; }), false},
      {"status", LogKind::Access, kAccess, make([](LogFilter& f) { f.status = "200"; }), true},
      {"status class", LogKind::Attack, kAttack, make([](LogFilter& f) { f.status = "4xx"; }), true},
      {"another class", LogKind::Access, kAccess, make([](LogFilter& f) { f.status = "4xx"; }), false},
      {"text in the target, any case", LogKind::Access, kAccess, make([](LogFilter& f) { f.text = "cart.HTML"; }), true},
      {"text not in the target", LogKind::Access, kAccess, make([](LogFilter& f) { f.text = "alice"; }), false},
      {"rule by name", LogKind::Attack, kAttack, make([](LogFilter& f) { f.rule = "BASIC:sqli_tautology"; }), true},
      {"rule by its check", LogKind::Attack, kAttack, make([](LogFilter& f) { f.rule = "basic"; }), true},
      {"a longer rule name is another rule", LogKind::Attack, kAttack,
       make([](LogFilter& f) { f.rule = "BASIC:sqli_taut"; }), false},
      {"a detected refusal is its rule's", LogKind::Attack, kDetected,
       make([](LogFilter& f) { f.rule = "BASIC:xss_script_tag"; }), true},
      {"rule before its place", LogKind::Attack, kPlaced, make([](LogFilter& f) { f.rule = "BASIC:sqli_union_select"; }),
       true},
      {"rule's check before its place", LogKind::Attack, kPlacedFile, make([](LogFilter& f) { f.rule = "FILE_TYPE"; }),
       true},
      {"a shorter rule name before a place is another rule", LogKind::Attack, kPlaced,
       make([](LogFilter& f) { f.rule = "BASIC:sqli_union"; }), false},
      {"the place in the reason text", LogKind::Attack, kPlaced, make([](LogFilter& f) { f.reason = "cookie:sid"; }),
       true},
      {"reason text", LogKind::Attack, kAttack, make([](LogFilter& f) { f.reason = "TAUTO"; }), true},
      {"reason text not there", LogKind::Attack, kAttack, make([](LogFilter& f) { f.reason = "xss"; }), false},
      {"every condition at once", LogKind::Attack, kAttack, make([](LogFilter& f) {
         // This assignment replaces the whole filter, so it has to come first; placed later it
         // would wipe out the conditions set before it.
         f = with_address("192.0.2.0/24");
         f.from = 20261218000000;
         // The line is stamped 23:59:59 on this day, so it sits exactly on the upper bound.
         f.to = 20261218235959;
         f.method = "POST";
         f.status = "403";
         f.text = "login";
         f.rule = "BASIC";
         f.reason = "sqli";
       }), true},
      {"operation text in its category", LogKind::Operation, kOperation, make([](LogFilter& f) { f.text = "system"; }),
       true},
      {"operation text in its operation", LogKind::Operation, kOperation,
       make([](LogFilter& f) { f.text = "basicset"; }), true},
      {"operation text in its site", LogKind::Operation, kOperation, make([](LogFilter& f) { f.text = "my shop"; }),
       true},
      {"operation text elsewhere", LogKind::Operation, kOperation, make([](LogFilter& f) { f.text = "Save"; }), false},
      {"operation time", LogKind::Operation, kOperation, make([](LogFilter& f) { f.from = 20261218000000; }), false},
  };
  // The rows share one loop, so the row's description is what tells which of them failed.
  for (const Case& c : cases) EXPECT_EQ(matches(c.kind, c.line, c.filter), c.found) << c.what;
}

TEST(LogFilterTest, TextsOfTheConditions) {
  struct Address {
    const char* text;
    bool ok;
    const char* address;  // as stored, its bits past the prefix cleared
    int prefix;
    const char* shown;    // as the dialog shows the filter again
  };
  const Address addresses[] = {
      {"10.0.0.1", true, "10.0.0.1", 32, "10.0.0.1"},
      {"10.0.0.99/24", true, "10.0.0.0", 24, "10.0.0.0/24"},
      {"0.0.0.0/0", true, "0.0.0.0", 0, "0.0.0.0/0"},
      {"10.0.0.1/32", true, "10.0.0.1", 32, "10.0.0.1"},
      {"2001:db8:1:2::7", true, "2001:db8:1:2::7", 128, "2001:db8:1:2::7"},
      {"2001:DB8:1:2:3::7/64", true, "2001:db8:1:2::", 64, "2001:db8:1:2::/64"},
      {"2001:db8::/33", true, "2001:db8::", 33, "2001:db8::/33"},
      {"::/0", true, "::", 0, "::/0"},
      {"::ffff:10.0.0.1/24", true, "10.0.0.0", 24, "10.0.0.0/24"},
      {"10.0.0.1/33", false, "", 0, ""},
      {"2001:db8::/129", false, "", 0, ""},
      {"10.0.0.1/", false, "", 0, ""},
      {"10.0.0/24", false, "", 0, ""},
      {"300.0.0.1", false, "", 0, ""},
      {"10.0.0.1/2x", false, "", 0, ""},
      {"2001:db8::g/64", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const Address& a : addresses) {
    LogFilter f;
    // A value that no row expects, set beforehand so that a refused text can be seen to leave the
    // address untouched.
    f.address = IpAddress::v4(7);
    f.prefix = 7;
    f.has_address = parse_log_address(a.text, f.address, f.prefix);
    EXPECT_EQ(f.has_address, a.ok) << a.text;
    if (!a.ok) {
      EXPECT_EQ(f.address, IpAddress::v4(7)) << a.text;
      continue;
    }
    EXPECT_EQ(ip_text(f.address), a.address) << a.text;
    EXPECT_EQ(f.prefix, a.prefix) << a.text;
    EXPECT_EQ(log_address_text(f), a.shown) << a.text;
  }
  // A pattern is exactly three characters, each a digit or an x in either case; xxx therefore
  // takes every status.
  for (const char* good : {"200", "4xx", "5X3", "xxx"}) EXPECT_TRUE(valid_status_pattern(good)) << good;
  for (const char* bad : {"", "20", "2000", "4?x", "abc"}) EXPECT_FALSE(valid_status_pattern(bad)) << bad;

  // The key is the date and time written as one decimal number, year first: 2026 12 17 09 05 03.
  // Comparing two keys as numbers thus orders them by time, across months and years too.
  EXPECT_EQ(log_time_key("17/Dec/2026", "09:05:03"), 20261217090503);
  EXPECT_EQ(log_time_key("01/Jan/2027", "00:00:00"), 20270101000000);
  // The combined and JSON lines' times, with their zones.
  EXPECT_EQ(log_time_key("17/Dec/2026", "09:05:03 +0100"), 20261217090503);
  // The zone is dropped, not applied: 09:05:03+01:00 keeps its hour 09 in the key.
  EXPECT_EQ(log_time_key("2026-12-17", "09:05:03+01:00"), 20261217090503);
  // Zero is the answer for a date or time that cannot be read, here month 13.
  EXPECT_EQ(log_time_key("2026-13-17", "09:05:03"), 0);
  // An unknown month name, an hour out of range, a day of one digit and empty texts.
  for (const auto& [date, time] : std::vector<std::pair<const char*, const char*>>{
           {"17/Dez/2026", "09:05:03"}, {"17/Dec/2026", "25:00:00"}, {"7/Dec/2026", "09:05:03"}, {"", ""}}) {
    EXPECT_EQ(log_time_key(date, time), 0) << date << " " << time;
  }
}

class LogSearchTest : public ::testing::Test {
 protected:
  // The number goes into the target, so a record read back later tells which line it was. The
  // newline ends the record, which lets callers join lines into a file.
  std::string line(int n, const char* address) {
    return std::string(address) + " - - [17/Dec/2026 09:05:03 ] \"GET /page" + std::to_string(n) +
           " HTTP/1.1 \" 200\n";
  }
  // Runs a search and gathers its batches.
  int search(const std::vector<std::string>& files, const LogFilter& filter, std::vector<LogSearchBatch>& batches,
             const std::atomic<bool>& cancel) {
    // Batches are kept in the order the search hands them over, which the progress checks rely on.
    // The search's own result is passed on unchanged.
    return log_search(files, LogKind::Access, filter, cancel,
                      [&](LogSearchBatch&& batch) { batches.push_back(std::move(batch)); });
  }
  test::TempDir dir;
};

TEST_F(LogSearchTest, FindsInEveryFileInOrderAndEndsAtTheWhole) {
  std::string older, newer;
  // Every third line is the wanted client's: 0, 3, up to 297, which makes 100 hits.
  for (int i = 0; i < 300; ++i) older += line(i, i % 3 == 0 ? "10.0.0.1" : "10.0.0.2");
  // Two more hits, 1000 and 1002, around a line that is no record and must be passed over without
  // ending the search.
  newer = line(1000, "10.0.0.1") + "not a record\n" + line(1001, "10.0.0.2") + line(1002, "10.0.0.1");
  ASSERT_TRUE(dir.write("ac1.log", older));
  ASSERT_TRUE(dir.write("ac2.log", newer));
  // The missing file stands between the two real ones, so the search has to go on past it and
  // still number the last file 2.
  const std::vector<std::string> files = {dir.file("ac1.log"), dir.file("missing.log"), dir.file("ac2.log")};
  std::vector<LogSearchBatch> batches;
  std::atomic<bool> cancel{false};
  EXPECT_EQ(search(files, with_address("10.0.0.1"), batches, cancel), -1);  // one file is missing

  // One index for each file searched, in the same order, because a batch names its file by its
  // position in that list.
  std::vector<LogIndex> parts(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    parts[i].path = files[i];
    parts[i].kind = LogKind::Access;
  }
  uint64_t last_done = 0;
  for (LogSearchBatch& batch : batches) {
    // Fatal, since the number is used as a subscript below.
    ASSERT_LT(batch.file, files.size());
    EXPECT_GE(batch.bytes_done, last_done);
    last_done = batch.bytes_done;
    // The total is known from the first batch on and counts the two files that exist; the missing
    // one adds nothing.
    EXPECT_EQ(batch.bytes_total, older.size() + newer.size());
    // Appended, not assigned: the hits of one file may come in more than one batch.
    parts[batch.file].starts.insert(parts[batch.file].starts.end(), batch.starts.begin(), batch.starts.end());
  }
  EXPECT_EQ(batches.back().bytes_done, batches.back().bytes_total);
  EXPECT_EQ(parts[0].starts.size(), 100u);
  EXPECT_EQ(parts[1].starts.size(), 0u);
  EXPECT_EQ(parts[2].starts.size(), 2u);
  std::vector<LogRecord> page;
  // There are 102 hits in all. Skipping 99 leaves the last of the first file and both of the last
  // file, so a page of 25 holds 3 and runs across the empty part.
  ASSERT_EQ(log_read_parts(parts, 99, 25, page), 3);
  EXPECT_EQ(page[0].fields[4], "/page297");
  EXPECT_EQ(page[1].fields[4], "/page1000");
  EXPECT_EQ(page[2].fields[4], "/page1002");

  // No files: one batch that says it is done.
  batches.clear();
  // With nothing to read, done and total are equal at once, so a caller waiting for the two to
  // meet still gets its end.
  EXPECT_EQ(search({}, {}, batches, cancel), 0);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].bytes_done, batches[0].bytes_total);
}

// The flag is looked at every few thousand lines: a search cancelled
// before it reads much returns without reading the file to its end.
TEST_F(LogSearchTest, ACancelledSearchStops) {
  std::string big;
  // Far more lines than lie between two looks at the flag, so a search that heeds it cannot reach
  // the end.
  for (int i = 0; i < 20000; ++i) big += line(i, "10.0.0.1");
  ASSERT_TRUE(dir.write("ac.log", big));
  // Set before the search starts, so the outcome does not depend on the timing of a second thread.
  std::atomic<bool> cancel{true};
  std::vector<LogSearchBatch> batches;
  // The result 1 means cancelled, apart from 0 for a full search and -1 for a file that could not
  // be read.
  EXPECT_EQ(search({dir.file("ac.log"), dir.file("ac.log")}, {}, batches, cancel), 1);
  // No batch may claim the whole was read. Having no batches at all is accepted too.
  for (const LogSearchBatch& batch : batches) EXPECT_LT(batch.bytes_done, batch.bytes_total);
}

}  // namespace
}  // namespace bastivo
