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

// The same split as views into line, for reading many lines without copying
// them: count is the kind's number of fields.
struct LogFields {
  std::string_view field[8];
  std::size_t count = 0;
};
bool split_log_fields(LogKind kind, std::string_view line, LogFields& fields);

struct LogIndex {
  std::string path;
  LogKind kind = LogKind::Access;
  std::vector<uint64_t> starts;  // offset of each record line
  uint64_t size = 0;             // bytes indexed
  // Bytes up to the end of the last whole line: a last line the writer has
  // not finished yet is indexed again, whole, by log_extend.
  uint64_t complete = 0;
};

// Indexes the file at path. Returns 0, or -1 when it cannot be opened (the
// index is then empty).
int log_open(LogIndex& index, LogKind kind, const std::string& path);

// Indexes what was appended to the file since the index was made. Returns 1
// when records were added, 0 when nothing changed, -1 when the file cannot
// be read or has become shorter than what was indexed (a file replaced or
// cut: index it afresh with log_open).
int log_extend(LogIndex& index);

std::size_t log_count(const LogIndex& index);

// Reads records [first, first + count) into out (fewer at the end, or when
// the file was cut short since it was indexed). A line longer than a
// megabyte is read up to that length. Returns the number read, or -1 when
// the file cannot be read.
int log_read(const LogIndex& index, std::size_t first, std::size_t count, std::vector<LogRecord>& out);

// The same over records that lie in several files, one index each, counted
// through the indexes in order (a search's results). Returns the number
// read, or -1 when a file cannot be read.
int log_read_parts(const std::vector<LogIndex>& parts, std::size_t first, std::size_t count,
                   std::vector<LogRecord>& out);

// The files of a log, newest first: for access and attack every file of the
// log's name pattern in its directory (acYYMMDD_HHMMSS.log, whichever
// program wrote it), for the operation log its configured path. Empty when
// there is none.
std::vector<std::string> log_files(LogKind kind);

// The file a viewer shows for a log: the first of log_files, or empty.
std::string log_current_file(LogKind kind);

}  // namespace bastivo
