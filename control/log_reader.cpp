#include "control/log_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "control/config_access.h"

namespace bastivo {

namespace {

// A line longer than this is shown cut here: the writer's lines stay far
// below it, and a page of such lines still costs only a few megabytes.
constexpr std::size_t kLineLimit = 1 << 20;
constexpr std::size_t kReadChunk = 1 << 20;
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
std::string_view first_field(LogKind kind, std::string_view line) {
  std::size_t at = 0;
  if (kind == LogKind::Operation && !expect(line, at, "[ ")) return {};
  return next_word(line, at);
}

// The bracketed time of both formats, "%d/%b/%Y %H:%M:%S": its date and its
// time.
void split_when(std::string_view when, std::string& date, std::string& time) {
  std::size_t at = 0;
  date = next_word(when, at);
  if (at < when.size()) time = when.substr(at);
}

// "address ident user [date time ] "method target version " status[ reason]"
// The user name is whatever stands before " [", the version whatever stands
// before the closing " \"": neither is cut at a blank.
void split_request_line(LogKind kind, std::string_view line, std::vector<std::string>& fields) {
  std::size_t at = 0;
  fields[0] = next_word(line, at);
  next_word(line, at);  // ident
  const std::size_t bracket = line.find(" [", std::min(at, line.size()));
  if (bracket == std::string_view::npos) return;
  at = bracket + 2;
  const std::size_t close = line.find(" ]", at);
  if (close == std::string_view::npos) return;
  split_when(line.substr(at, close - at), fields[1], fields[2]);
  at = close + 2;
  if (!expect(line, at, " \"")) return;
  const std::size_t quote_end = line.find(" \"", at);
  if (quote_end == std::string_view::npos) return;
  const std::string_view request = line.substr(at, quote_end - at);
  std::size_t in_request = 0;
  fields[3] = next_word(request, in_request);
  fields[4] = next_word(request, in_request);
  if (in_request < request.size()) fields[5] = request.substr(in_request);
  at = quote_end + 2;
  if (!expect(line, at, " ")) return;
  fields[6] = next_word(line, at);
  if (kind == LogKind::Attack && at < line.size()) fields[7] = line.substr(at);
}

// "[ date time ] [ category ] [ operation ] [ site name ]": the site name is
// everything up to the " ]" that ends the line.
void split_operation_line(std::string_view line, std::vector<std::string>& fields) {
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
  if (rest == "]") {
    fields[4].clear();
    return;
  }
  if (rest.ends_with(" ]")) rest.remove_suffix(2);
  fields[4] = rest;
}

// Calls line(offset, text) for every line of the file held by fd, the last
// one also without a line end. Returns the bytes read, or -1.
template <class Fn>
int64_t each_line(int fd, Fn&& line) {
  std::string buffer(kReadChunk, '\0');
  std::string carried;  // the start of a line that ran past a chunk
  uint64_t carried_from = 0;
  uint64_t offset = 0;
  while (true) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    std::size_t at = 0;
    while (at < chunk.size()) {
      const std::size_t end = chunk.find('\n', at);
      if (end == std::string_view::npos) {
        if (carried.empty()) carried_from = offset + at;
        // Only the head of a long line decides whether it holds a record.
        if (carried.size() < kHeadLimit) carried.append(chunk.substr(at, kHeadLimit - carried.size()));
        break;
      }
      if (!carried.empty()) {
        if (carried.size() < kHeadLimit) {
          carried.append(chunk.substr(at, std::min(end - at, kHeadLimit - carried.size())));
        }
        line(carried_from, std::string_view(carried));
        carried.clear();
      } else {
        line(offset + at, chunk.substr(at, end - at));
      }
      at = end + 1;
    }
    offset += static_cast<uint64_t>(n);
  }
  if (!carried.empty()) line(carried_from, std::string_view(carried));
  return static_cast<int64_t>(offset);
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool split_log_line(LogKind kind, std::string_view line, LogRecord& record) {
  line = without_cr(line);
  record.line.assign(line);
  record.fields.assign(field_count(kind), std::string());
  if (kind == LogKind::Operation) {
    split_operation_line(line, record.fields);
  } else {
    split_request_line(kind, line, record.fields);
  }
  return !record.fields[0].empty();
}

int log_open(LogIndex& index, LogKind kind, const std::string& path) {
  index = LogIndex{};
  index.path = path;
  index.kind = kind;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // A guess from the size saves most of the regrowing (the writer's lines
  // run to about 130 bytes); the index is cut to size at the end.
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_size > 0) index.starts.reserve(static_cast<std::size_t>(info.st_size / 100));
  const int64_t size = each_line(fd, [&](uint64_t offset, std::string_view line) {
    if (!first_field(kind, without_cr(line)).empty()) index.starts.push_back(offset);
  });
  close(fd);
  if (size < 0) {
    index.starts.clear();
    index.starts.shrink_to_fit();
    return -1;
  }
  index.size = static_cast<uint64_t>(size);
  index.starts.shrink_to_fit();
  return 0;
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
    while (newline == std::string::npos && buffer.size() < kLineLimit) {
      const std::size_t have = buffer.size();
      const std::size_t want = std::min<std::size_t>(have == 0 ? 4096 : have, kLineLimit - have);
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

std::string log_current_file(LogKind kind) {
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
  if (kind == LogKind::Operation || configured.empty()) return configured;
  const std::size_t slash = configured.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : configured.substr(0, slash);
  const std::string prefix = kind == LogKind::Access ? "ac" : "at";
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return {};
  std::string newest;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(".log") || name <= newest) continue;
    struct stat info;
    if (stat((dir + "/" + std::string(name)).c_str(), &info) == 0 && S_ISREG(info.st_mode)) newest = name;
  }
  closedir(listing);
  return newest.empty() ? std::string() : dir + "/" + newest;
}

}  // namespace bastivo
