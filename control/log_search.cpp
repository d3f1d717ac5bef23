/*
 * Scans whole log files for lines that pass a filter and hands over their offsets in batches, with
 * the bytes done so far. log_search lowers the filter's texts once, lets each_line walk a file,
 * splits every line into views and tests them with matches, all on the calling thread. Times are
 * compared as decimal keys from log_time_key and addresses after masking to a prefix, so bounds
 * and filter addresses must come in those same forms. The remaining functions turn typed text into
 * those forms and back.
 */
#include "control/log_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "base/ascii.h"
#include "base/ip_address.h"
#include "control/log_lines.h"

namespace bastivo {

namespace {

// How often a running search hands over what it found.
constexpr std::chrono::milliseconds kBatchEvery{50};
// Lines between two looks at the clock and the cancel flag.
constexpr unsigned kLinesPerLook = 2048;

// Whether lower, already in lower case, occurs in text regardless of the
// case of text's ASCII letters.
bool contains_lower(std::string_view text, std::string_view lower) {
  if (lower.empty()) return true;
  if (lower.size() > text.size()) return false;
  const unsigned char first = static_cast<unsigned char>(lower[0]);
  for (std::size_t at = 0; at + lower.size() <= text.size(); ++at) {
    // Comparing one byte first spares the full comparison at most positions.
    if (ascii_lower(static_cast<unsigned char>(text[at])) != first) continue;
    if (equals_lower(text.substr(at, lower.size()), lower)) return true;
  }
  return false;
}

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

// The filter with its texts in lower case, as the matching wants them.
struct PreparedFilter {
  // A copy, so that lowering the texts leaves the caller's filter as it was.
  LogFilter filter;
  explicit PreparedFilter(const LogFilter& given) : filter(given) {
    for (std::string* text : {&filter.method, &filter.status, &filter.text, &filter.rule, &filter.reason}) {
      *text = lower_text(*text);
    }
  }
};

// An x in the pattern stands for one character: "4xx" takes "404" but not "503". The pattern must
// be in lower case already, since a capital X would be compared literally; PreparedFilter sees to
// that. A line without a status fails every pattern but the empty one.
bool status_matches(std::string_view status, std::string_view pattern) {
  if (pattern.empty()) return true;
  if (status.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != 'x' && pattern[i] != status[i]) return false;
  }
  return true;
}

// Matches whole leading parts of a reason, never part of a word. For "detect:BASIC:x cookie:sid"
// the first 7 characters are dropped; then "basic" matches because ':' follows it, "basic:x"
// because a blank does, and "bas" fails on the 'I' after it.
bool rule_matches(std::string_view reason, std::string_view rule) {
  if (rule.empty()) return true;
  constexpr std::string_view kDetect = "detect:";
  if (reason.size() > kDetect.size() && equals_lower(reason.substr(0, kDetect.size()), kDetect)) {
    reason.remove_prefix(kDetect.size());
  }
  if (reason.size() < rule.size() || !equals_lower(reason.substr(0, rule.size()), rule)) return false;
  // A blank ends the rule: the place it refused follows ("BASIC:x cookie:sid").
  return reason.size() == rule.size() || reason[rule.size()] == ':' || reason[rule.size()] == ' ';
}

// Case matters here, and an unknown name gives 0, which log_time_key rejects as out of range.
int month_number(std::string_view name) {
  static constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m) {
    if (kMonths[m] == name) return m + 1;
  }
  return 0;
}

// Reads count digits at text[at]; -1 when they are not all digits.
int64_t digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// address with every bit past the first prefix bits of its family cleared.
IpAddress within_prefix(IpAddress address, int prefix) {
  const int bits = address.is_v4() ? 96 + prefix : prefix;
  for (int bit = bits; bit < 128; ++bit) address.bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  return address;
}

// Every condition that is set must hold. An operation line is tested only for its time and for the
// text, which may occur in its category, operation or site name; the other conditions are ignored
// for it.
bool matches(const PreparedFilter& prepared, LogKind kind, const LogFields& fields) {
  const LogFilter& f = prepared.filter;
  const bool request_log = kind != LogKind::Operation;
  if (f.from != 0 || f.to != 0) {
    const int64_t when = request_log ? log_time_key(fields.field[1], fields.field[2])
                                     : log_time_key(fields.field[0], fields.field[1]);
    // Both bounds are inclusive and 0 means no bound. Once either is set, a line whose time cannot
    // be read is left out.
    if (when == 0 || (f.from != 0 && when < f.from) || (f.to != 0 && when > f.to)) return false;
  }
  if (!request_log) {
    return f.text.empty() || contains_lower(fields.field[2], f.text) || contains_lower(fields.field[3], f.text) ||
           contains_lower(fields.field[4], f.text);
  }
  if (f.has_address) {
    IpAddress address;
    if (!parse_ip(fields.field[0], address) || address.is_v4() != f.address.is_v4()) return false;
    // The filter's address must already be masked to its prefix, as parse_log_address leaves it;
    // with host bits still set it would equal no masked address.
    if (within_prefix(address, f.prefix) != f.address) return false;
  }
  if (!f.method.empty() && !equals_lower(fields.field[3], f.method)) return false;
  if (!status_matches(fields.field[6], f.status)) return false;
  if (!contains_lower(fields.field[4], f.text)) return false;
  if (kind == LogKind::Attack) {
    if (!rule_matches(fields.field[7], f.rule)) return false;
    if (!contains_lower(fields.field[7], f.reason)) return false;
  }
  return true;
}

uint64_t file_size(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

}  // namespace

bool parse_log_address(std::string_view text, IpAddress& address, int& prefix) {
  std::string_view written = text;
  std::string_view length;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    written = text.substr(0, slash);
    length = text.substr(slash + 1);
    if (length.empty() || length.size() > 3) return false;
  }
  IpAddress value;
  if (!parse_ip(written, value)) return false;
  const int whole = value.is_v4() ? 32 : 128;
  int bits = whole;
  if (!length.empty()) {
    const int64_t n = digits(length, 0, length.size());
    if (n < 0 || n > whole) return false;
    bits = static_cast<int>(n);
  }
  prefix = bits;
  address = within_prefix(value, bits);
  return true;
}

std::string log_address_text(const LogFilter& filter) {
  if (!filter.has_address) return {};
  std::string text = ip_text(filter.address);
  if (filter.prefix != (filter.address.is_v4() ? 32 : 128)) text += "/" + std::to_string(filter.prefix);
  return text;
}

bool valid_status_pattern(std::string_view pattern) {
  if (pattern.size() != 3) return false;
  for (const char c : pattern) {
    if ((c < '0' || c > '9') && c != 'x' && c != 'X') return false;
  }
  return true;
}

// Packs the local time into decimal digits, so 17/Dec/2026 09:05:03 becomes 20261217090503. Keys
// order like the times they stand for, but their differences are not durations. The zone is
// dropped, not applied; 0 means unreadable.
int64_t log_time_key(std::string_view date, std::string_view time) {
  // "17/Dec/2026" and "09:05:03"; the combined and JSON lines' "09:05:03
  // +0100" and "09:05:03+01:00" are the same local time, and JSON's date is
  // "2026-12-17".
  if (time.size() > 8 && (time[8] == ' ' || time[8] == '+' || time[8] == '-')) time = time.substr(0, 8);
  const bool iso = date.size() == 10 && date[4] == '-' && date[7] == '-';
  // The lengths are tested before the separators, which keeps the indexing below within both
  // texts.
  if ((!iso && (date.size() != 11 || date[2] != '/' || date[6] != '/')) || time.size() != 8 || time[2] != ':' ||
      time[5] != ':') {
    return 0;
  }
  const int64_t day = iso ? digits(date, 8, 2) : digits(date, 0, 2);
  const int month = iso ? static_cast<int>(digits(date, 5, 2)) : month_number(date.substr(3, 3));
  const int64_t year = iso ? digits(date, 0, 4) : digits(date, 7, 4);
  const int64_t hour = digits(time, 0, 2);
  const int64_t minute = digits(time, 3, 2);
  const int64_t second = digits(time, 6, 2);
  // A failed digits call gives -1, which these lower limits catch. Second 60 admits a leap second.
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return 0;
  }
  return ((((year * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
}

// Prepares the filter anew on each call; log_search prepares it once for all lines.
bool log_filter_matches(const LogFilter& filter, LogKind kind, const LogFields& fields) {
  return matches(PreparedFilter(filter), kind, fields);
}

// Returns 0 when all files were read, 1 when cancelled, and -1 when some file could not be opened
// or read; the other files are still searched in that case.
int log_search(const std::vector<std::string>& files, LogKind kind, const LogFilter& filter,
               const std::atomic<bool>& cancel, const std::function<void(LogSearchBatch&&)>& batch) {
  using Clock = std::chrono::steady_clock;
  const PreparedFilter prepared(filter);
  // The sizes as the scan begins make its whole: a file that grows while it
  // is read counts no further.
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  for (const std::string& path : files) total += sizes.emplace_back(file_size(path));
  uint64_t done = 0;
  int result = 0;
  Clock::time_point last_batch = Clock::now();
  for (std::size_t file = 0; file < files.size(); ++file) {
    LogSearchBatch found;
    found.file = file;
    found.bytes_total = total;
    const int fd = open(files[file].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      result = -1;
      // The skipped file's bytes count as done, so that progress can still reach the total.
      done += sizes[file];
      continue;
    }
    const uint64_t file_done = done;
    unsigned lines = 0;
    bool cancelled = false;
    LogFields fields;
    const int64_t end = each_line(fd, 0, kLogLineLimit, [&](uint64_t offset, std::string_view line, uint64_t next) {
      // The fields are views into the line, valid only during this call, so just the offset is
      // kept.
      if (split_log_fields(kind, line, fields) && matches(prepared, kind, fields)) found.starts.push_back(offset);
      if (++lines % kLinesPerLook != 0) return true;
      if (cancel.load(std::memory_order_relaxed)) {
        cancelled = true;
        return false;
      }
      const Clock::time_point now = Clock::now();
      if (now - last_batch >= kBatchEvery) {
        // An unfinished last line has no real end offset, so its start is used. The cap keeps a
        // growing file within its measured size: with 1000 bytes done before, a size of 500 and
        // next at 600, this reports 1500.
        found.bytes_done = std::min(file_done + std::min(next == kUnfinished ? offset : next, sizes[file]), total);
        // A copy is sent, because found keeps its file number and total for the batches that
        // follow.
        batch(LogSearchBatch(found));
        found.starts.clear();
        last_batch = now;
      }
      return true;
    });
    close(fd);
    // Matches found since the last batch are dropped.
    if (cancelled) return 1;
    if (end < 0) result = -1;
    done = file_done + sizes[file];
    found.bytes_done = done;
    // Sent even without new matches, so a file read to its end reports its progress; after a read
    // error it carries what was found before it.
    batch(std::move(found));
    last_batch = Clock::now();
  }
  // With no files the loop sends nothing, so one empty batch is sent here.
  if (files.empty()) batch(LogSearchBatch{});
  return result;
}

}  // namespace bastivo
