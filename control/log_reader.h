// Reading the access, attack and operation logs page by page.
//
// A log is indexed once (the offset of every line that holds a record), and a
// page is read from the file when it is asked for, so a log of a million
// lines opens in well under a second and costs a few megabytes, not a record
// per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bastivo {

enum class LogKind { Access, Attack, Operation };

// One line split into its shown fields:
//   access:    address, date, time, method, target, version, status
//   attack:    the same, then the deny reason (the rest of the line)
//   operation: date, time, category, operation, site name
// Texts are as written in the file (\xHH escapes shown as written). fields
// always holds the kind's number of fields; those a line does not give are
// empty.
struct LogRecord {
  std::vector<std::string> fields;
  std::string line;  // the whole line, without its line end
};

// Splits one line (a line end at its end is dropped). Returns false when the
// line does not hold a record (its first field is missing or empty); the
// fields it could read are kept.
bool split_log_line(LogKind kind, std::string_view line, LogRecord& record);

struct LogIndex {
  std::string path;
  LogKind kind = LogKind::Access;
  std::vector<uint64_t> starts;  // offset of each record line
  uint64_t size = 0;             // bytes indexed
};

// Indexes the file at path. Returns 0, or -1 when it cannot be opened (the
// index is then empty).
int log_open(LogIndex& index, LogKind kind, const std::string& path);

std::size_t log_count(const LogIndex& index);

// Reads records [first, first + count) into out (fewer at the end, or when
// the file was cut short since it was indexed). A line longer than a
// megabyte is read up to that length. Returns the number read, or -1 when
// the file cannot be read.
int log_read(const LogIndex& index, std::size_t first, std::size_t count, std::vector<LogRecord>& out);

// The file a viewer shows for a log: for access and attack the newest file by
// name in the log's directory (whichever program wrote it), for the
// operation log its configured path. Empty when there is none.
std::string log_current_file(LogKind kind);

}  // namespace bastivo
