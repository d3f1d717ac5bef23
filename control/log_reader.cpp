#include "control/log_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>

#include "control/config_access.h"
#include "control/log_lines.h"

namespace bastivo {

namespace {

// How much of a line the index looks at to see whether it holds a record.
constexpr std::size_t kHeadLimit = 4096;

std::size_t field_count(LogKind kind) {
  switch (kind) {
    case LogKind::Access:
      return 7;
    case LogKind::Attack:
      return 8;
    case LogKind::Operation:
      break;
  }
  return 5;
}

// The text from at up to the next blank (or the end); at moves past it and
// past the one blank that ends it.
std::string_view next_word(std::string_view line, std::size_t& at) {
  const std::size_t start = std::min(at, line.size());
  std::size_t end = line.find(' ', start);
  if (end == std::string_view::npos) end = line.size();
  at = end + 1;
  return line.substr(start, end - start);
}

// Whether line continues with token at at; at moves past it when it does.
bool expect(std::string_view line, std::size_t& at, std::string_view token) {
  if (at > line.size() || line.substr(at, token.size()) != token) return false;
  at += token.size();
  return true;
}

// The first field, as the two splitters read it: the client address up to
// the first blank, or the date after "[ ".
std::string_view json_value(std::string_view line, std::string_view name);

std::string_view first_field(LogKind kind, std::string_view line) {
  std::size_t at = 0;
  if (kind == LogKind::Operation && !expect(line, at, "[ ")) return {};
  if (line.starts_with('{')) return json_value(line, "address");
  return next_word(line, at);
}

// The bracketed time of both formats, "%d/%b/%Y %H:%M:%S": its date and its
// time.
void split_when(std::string_view when, std::string_view& date, std::string_view& time) {
  std::size_t at = 0;
  date = next_word(when, at);
  if (at < when.size()) time = when.substr(at);
}

// "method target version" between the quotes of a request line; the
// version is whatever stands after the target.
void split_request(std::string_view request, std::string_view* fields) {
  std::size_t in_request = 0;
  fields[3] = next_word(request, in_request);
  fields[4] = next_word(request, in_request);
  if (in_request < request.size()) fields[5] = request.substr(in_request);
}

// The value of "name" in a JSON line of the engine's: the text between the
// quotes of a string (escapes as written), or the number; empty when absent.
std::string_view json_value(std::string_view line, std::string_view name) {
  std::size_t at = 0;
  for (;;) {
    at = line.find(name, at);
    if (at == std::string_view::npos) return {};
    // A key: a quote before, a quote and a colon after.
    if (at > 0 && line[at - 1] == '"' && line.substr(at + name.size(), 2) == "\":") break;
    at += name.size();
  }
  at += name.size() + 2;
  if (at < line.size() && line[at] == '"') {
    const std::size_t start = ++at;
    while (at < line.size() && line[at] != '"') at += line[at] == '\\' ? 2 : 1;
    return line.substr(start, std::min(at, line.size()) - start);
  }
  const std::size_t end = line.find_first_of(",}", at);
  return line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// {"time":"2027-01-03T19:05:03+01:00","address":...,"status":200,...}
void split_json_line(LogKind kind, std::string_view line, std::string_view* fields) {
  fields[0] = json_value(line, "address");
  const std::string_view when = json_value(line, "time");
  const std::size_t t = when.find('T');
  fields[1] = when.substr(0, t);
  if (t != std::string_view::npos) fields[2] = when.substr(t + 1);
  fields[3] = json_value(line, "method");
  fields[4] = json_value(line, "target");
  fields[5] = json_value(line, "version");
  fields[6] = json_value(line, "status");
  if (kind == LogKind::Attack) fields[7] = json_value(line, "reason");
}

// The Combined Log Format:
// "address ident user [03/Jan/2027:19:05:03 +0100] "method target version" status bytes "referer" "agent""
void split_combined_line(std::string_view line, std::size_t at, std::string_view* fields) {
  const std::size_t close = line.find(']', at);
  if (close == std::string_view::npos) return;
  const std::string_view when = line.substr(at, close - at);
  fields[1] = when.substr(0, 11);
  fields[2] = when.substr(std::min<std::size_t>(12, when.size()));
  at = close + 1;
  if (!expect(line, at, " \"")) return;
  const std::size_t quote_end = line.find('"', at);
  if (quote_end == std::string_view::npos) return;
  split_request(line.substr(at, quote_end - at), fields);
  at = quote_end + 1;
  if (!expect(line, at, " ")) return;
  fields[6] = next_word(line, at);
}

// Whether the bracketed time at at is the Combined Log Format's
// "dd/Mon/yyyy:hh:mm:ss zone", not the firewall's "dd/Mon/yyyy hh:mm:ss ".
bool combined_time(std::string_view line, std::size_t at) { return at + 11 < line.size() && line[at + 11] == ':'; }

// "address ident user [date time ] "method target version " status[ reason]"
// The user name is whatever stands before " [", the version whatever stands
// before the closing " \"": neither is cut at a blank. Lines of the
// Combined Log Format and JSON lines are read too.
void split_request_line(LogKind kind, std::string_view line, std::string_view* fields) {
  if (line.starts_with('{')) {
    split_json_line(kind, line, fields);
    return;
  }
  std::size_t at = 0;
  fields[0] = next_word(line, at);
  next_word(line, at);  // ident
  const std::size_t bracket = line.find(" [", std::min(at, line.size()));
  if (bracket == std::string_view::npos) return;
  at = bracket + 2;
  if (combined_time(line, at)) {
    split_combined_line(line, at, fields);
    return;
  }
  const std::size_t close = line.find(" ]", at);
  if (close == std::string_view::npos) return;
  split_when(line.substr(at, close - at), fields[1], fields[2]);
  at = close + 2;
  if (!expect(line, at, " \"")) return;
  const std::size_t quote_end = line.find(" \"", at);
  if (quote_end == std::string_view::npos) return;
  split_request(line.substr(at, quote_end - at), fields);
  at = quote_end + 2;
  if (!expect(line, at, " ")) return;
  fields[6] = next_word(line, at);
  if (kind == LogKind::Attack && at < line.size()) fields[7] = line.substr(at);
}

// "[ date time ] [ category ] [ operation ] [ site name ]": the site name is
// everything up to the " ]" that ends the line.
void split_operation_line(std::string_view line, std::string_view* fields) {
  std::size_t at = 0;
  if (!expect(line, at, "[ ")) return;
  std::size_t close = line.find(" ]", at);
  // The date is read without its closing bracket too, as the index reads it.
  split_when(line.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at), fields[0],
             fields[1]);
  if (close == std::string_view::npos) return;
  at = close + 2;
  for (std::size_t field = 2; field <= 3; ++field) {
    if (!expect(line, at, " [ ")) return;
    close = line.find(" ]", at);
    if (close == std::string_view::npos) return;
    fields[field] = line.substr(at, close - at);
    at = close + 2;
  }
  if (!expect(line, at, " [ ")) return;
  std::string_view rest = line.substr(at);
  // "[  ]" holds an empty name: the blank after "[" is the one before "]".
  if (rest == "]") return;
  if (rest.ends_with(" ]")) rest.remove_suffix(2);
  fields[4] = rest;
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool split_log_fields(LogKind kind, std::string_view line, LogFields& fields) {
  line = without_cr(line);
  fields.count = field_count(kind);
  for (std::string_view& field : fields.field) field = {};
  if (kind == LogKind::Operation) {
    split_operation_line(line, fields.field);
  } else {
    split_request_line(kind, line, fields.field);
  }
  return !fields.field[0].empty();
}

bool split_log_line(LogKind kind, std::string_view line, LogRecord& record) {
  line = without_cr(line);
  record.line.assign(line);
  LogFields fields;
  const bool holds_record = split_log_fields(kind, record.line, fields);
  record.fields.assign(fields.field, fields.field + fields.count);
  return holds_record;
}

int log_open(LogIndex& index, LogKind kind, const std::string& path) {
  index = LogIndex{};
  index.path = path;
  index.kind = kind;
  // A guess from the size saves most of the regrowing (the writer's lines
  // run to about 130 bytes); the index is cut to size at the end.
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) {
    index.starts.reserve(static_cast<std::size_t>(info.st_size / 100));
  }
  const int result = log_extend(index);
  index.starts.shrink_to_fit();
  return result < 0 ? -1 : 0;
}

int log_extend(LogIndex& index) {
  const int fd = open(index.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) < index.size) {
    close(fd);
    return -1;
  }
  if (static_cast<uint64_t>(info.st_size) == index.size) {
    close(fd);
    return 0;
  }
  // An unfinished last line was indexed where it began; it is read again
  // from there, now perhaps whole.
  const std::size_t before = index.starts.size();
  std::size_t kept = before;
  if (index.complete < index.size && kept > 0 && index.starts[kept - 1] >= index.complete) --kept;
  index.starts.resize(kept);
  uint64_t complete = index.complete;
  const int64_t size =
      each_line(fd, index.complete, kHeadLimit, [&](uint64_t offset, std::string_view line, uint64_t next) {
        if (!first_field(index.kind, without_cr(line)).empty()) index.starts.push_back(offset);
        if (next != kUnfinished) complete = next;
        return true;
      });
  close(fd);
  if (size < 0) {
    // Half read: nothing of it is to be trusted.
    index.starts.clear();
    index.size = index.complete = 0;
    return -1;
  }
  index.size = static_cast<uint64_t>(size);
  index.complete = complete;
  return index.starts.size() != before || kept != before ? 1 : 0;
}

std::size_t log_count(const LogIndex& index) { return index.starts.size(); }

int log_read(const LogIndex& index, std::size_t first, std::size_t count, std::vector<LogRecord>& out) {
  out.clear();
  if (first >= index.starts.size() || count == 0) return 0;
  const std::size_t last = std::min(index.starts.size(), first + std::min(count, index.starts.size() - first));
  const int fd = open(index.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string buffer;
  for (std::size_t i = first; i < last; ++i) {
    // A line is read until its end, the end of the file or the limit; a file
    // cut short since it was indexed ends the page early.
    buffer.clear();
    const uint64_t start = index.starts[i];
    std::size_t newline = std::string::npos;
    while (newline == std::string::npos && buffer.size() < kLogLineLimit) {
      const std::size_t have = buffer.size();
      const std::size_t want = std::min<std::size_t>(have == 0 ? 4096 : have, kLogLineLimit - have);
      buffer.resize(have + want);
      const ssize_t n = pread(fd, buffer.data() + have, want, static_cast<off_t>(start + have));
      if (n < 0 && errno == EINTR) {
        buffer.resize(have);
        continue;
      }
      if (n < 0) {
        close(fd);
        return -1;
      }
      buffer.resize(have + static_cast<std::size_t>(n));
      newline = buffer.find('\n', have);
      if (n == 0) break;
    }
    if (buffer.empty()) break;
    if (newline != std::string::npos) buffer.resize(newline);
    LogRecord& record = out.emplace_back();
    split_log_line(index.kind, buffer, record);
  }
  close(fd);
  return static_cast<int>(out.size());
}

int log_read_parts(const std::vector<LogIndex>& parts, std::size_t first, std::size_t count,
                   std::vector<LogRecord>& out) {
  out.clear();
  std::vector<LogRecord> some;
  for (const LogIndex& part : parts) {
    if (count == 0) break;
    const std::size_t held = part.starts.size();
    if (first >= held) {
      first -= held;
      continue;
    }
    const std::size_t wanted = std::min(count, held - first);
    const int read = log_read(part, first, wanted, some);
    if (read < 0) return -1;
    for (LogRecord& record : some) out.push_back(std::move(record));
    count -= static_cast<std::size_t>(read);
    // A file cut short since it was searched ends the page early.
    if (static_cast<std::size_t>(read) < wanted) break;
    first = 0;
  }
  return static_cast<int>(out.size());
}

std::vector<std::string> log_files(LogKind kind) {
  const std::string configured = with_config([kind](SiteConfig& config) {
    switch (kind) {
      case LogKind::Access:
        return config.access_log;
      case LogKind::Attack:
        return config.attack_log;
      case LogKind::Operation:
        break;
    }
    return config.system_log;
  });
  if (configured.empty()) return {};
  if (kind == LogKind::Operation) return {configured};
  const std::size_t slash = configured.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : configured.substr(0, slash);
  const std::string prefix = kind == LogKind::Access ? "ac" : "at";
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return {};
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(".log")) continue;
    struct stat info;
    if (stat((dir + "/" + std::string(name)).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.emplace_back(name);
  }
  closedir(listing);
  // The names carry the time of their period's first request, so the
  // newest sorts last by name.
  std::sort(names.begin(), names.end(), std::greater<>());
  for (std::string& name : names) name = dir + "/" + name;
  return names;
}

std::string log_current_file(LogKind kind) {
  std::vector<std::string> files = log_files(kind);
  return files.empty() ? std::string() : std::move(files.front());
}

}  // namespace bastivo
