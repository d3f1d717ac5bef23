#include "engine/request_logs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ipv4.h"
#include "base/log_escape.h"
#include "base/log_time.h"
#include "checks/verdict.h"
#include "config/site_config.h"
#include "engine/connection.h"
#include "engine/engine_internal.h"
#include "engine/log_formats.h"
#include "engine/log_message.h"
#include "rules/rule_entry.h"
#include "engine/test_hooks.h"

namespace bastivo {

namespace {

// A line holds at most one request buffer's worth of request bytes, each
// escaped to at most four bytes, plus the fixed parts, the reason and its
// place. The stream's buffer is that large so that the flush after a line
// hands the whole line to the kernel in one append and a reader never sees half a line.
constexpr std::size_t kLineBufferSize = 4 * kBufferSize + 1024;

// One log: its open file (or none) and the local time fields of the moment it
// was opened, against which the period rules compare.
struct LogFile {
  LogFile(const char* prefix_, const char* kind_, char* buffer_) : prefix(prefix_), kind(kind_), buffer(buffer_) {}
  const char* prefix;
  const char* kind;  // "access" or "attack", for the diagnostics
  char* buffer;
  FILE* file = nullptr;
  // The open file was made by this opening and holds no line yet: if its
  // first line cannot be written it is removed again, so that a full disk
  // does not gather an empty file for every second it stays full.
  bool created = false;
  // The last file was closed for its size or for the retention limit, and
  // the next line starts the next file: that file is held to the size
  // limit from its first line, as one opened at once would be.
  bool next_file = false;
  // Bytes in the open file after its last complete line.
  int64_t size = 0;
  // Bytes the log's files take in their directory: counted when the first
  // file is opened and after every removal, with the lines written since
  // added; -1 before the first count.
  int64_t stored = -1;
  // A line could not be written (a full disk, say), and no line has been
  // since: said once, and once more when writing works again.
  bool failing = false;
  int hour = 0;
  int mday = 0;
  int wday = 0;
  int mon = 0;
  // The latest second a line was written with (see LogQueue::latest for
  // how lines of several loops keep their order).
  int64_t latest = 0;
  // The path the writer names its files into: taken from the record when
  // the log is first written or the record names another, and each new
  // file's name given back to the record (see take_path and give_path).
  std::string path;
  // What the record held after the writer last gave its path back.
  std::string given;
  bool path_taken = false;
  // Lines the queue could not take while the disk fell behind: said once
  // a line is written again.
  uint64_t lost = 0;
};

// A log's lines made by the loops and not yet written, whole, in the order
// they came; the writer takes them all at once.
struct LogQueue {
  std::string text;
  struct Line {
    int64_t now;
    uint32_t length;
  };
  std::vector<Line> lines;  // one piece of text each (a batch is one)
  // The latest second a line was queued with: the event loops each date
  // their lines with the time of their own pass, and a loop a second
  // behind another dates its line with the other's, so that each log reads
  // in time order.
  int64_t latest = 0;
  // Lines turned away since the writer last looked (the queue was full).
  uint64_t lost = 0;
};

// When a disk falls this far behind, further lines are dropped (and counted)
// rather than held: the loops never wait for the disk, and the memory a log
// holds stays bounded.
constexpr std::size_t kQueueLimit = 4 * 1024 * 1024;

// Guards both queues and the log paths of the record (the writer gives each
// new file's name back into them). Held only to append to a queue or to
// take it whole: never while a file is opened, written or removed. Taken
// inside config.mutex (shared or alone) and never the other way round.
std::mutex g_queue_lock;
LogQueue g_access_queue;
LogQueue g_attack_queue;
// Whether a queue holds lines: a pass that made none takes no lock.
std::atomic<bool> g_queued{false};

// The writer's role: whoever holds it writes both queues to disk, one
// writer at a time, with the files, their rotation, retention and
// full-disk state below. A loop that queued lines takes the role when it
// is free and passes on when another holds it; the holder writes until
// the queues are empty, so one loop alone writes its own lines at once, as
// a single loop always has. Taken inside config.mutex (shared), never
// while g_queue_lock is held.
std::mutex g_writer_lock;

char g_access_buffer[kLineBufferSize];
char g_attack_buffer[kLineBufferSize];
LogFile g_access("ac", "access", g_access_buffer);
LogFile g_attack("at", "attack", g_attack_buffer);

// `now` as local time and as the text of a log line. Many requests share one
// second, so the conversion is kept for the last second asked for.
struct LocalTime {
  int64_t now = 0;
  bool valid = false;
  std::tm fields{};
  char text[kLogTimeSize] = {};
  // The same second as the combined and JSON lines write it.
  char combined[kLogTimeText] = {};
  char json[kLogTimeText] = {};
};

// Moves when the logs are closed, so that every thread's kept conversion is
// made again (a time zone set since then applies from the next line on).
std::atomic<uint32_t> g_time_generation{0};

// Each thread that makes lines keeps its own conversion; the writer its own
// (under the writer's role) for the period of each line.
thread_local LocalTime t_time;
thread_local uint32_t t_time_generation = 0;
LocalTime g_writer_time;
uint32_t g_writer_time_generation = 0;

const LocalTime& local_time(LocalTime& g_time, uint32_t& generation, int64_t now) {
  const uint32_t current = g_time_generation.load(std::memory_order_relaxed);
  if (generation != current) {
    g_time.valid = false;
    generation = current;
  }
  if (g_time.valid && g_time.now == now) return g_time;
  std::time_t seconds = static_cast<std::time_t>(now);
  std::tm fields{};
  if (localtime_r(&seconds, &fields) == nullptr) {
    // Only a clock far outside any calendar gets here; the line still goes
    // out, dated 1 January 1900.
    fields = std::tm{};
    fields.tm_mday = 1;
  }
  g_time.now = now;
  g_time.valid = true;
  g_time.fields = fields;
  format_log_time(fields, g_time.text);
  log_times(fields, fields.tm_gmtoff, g_time.combined, g_time.json);
  return g_time;
}

// The calling thread's conversion, for the lines it makes.
const LocalTime& local_time(int64_t now) { return local_time(t_time, t_time_generation, now); }

void close_log(LogFile& log) {
  if (log.file == nullptr) return;
  std::fclose(log.file);
  log.file = nullptr;
}

// Opens path for appending, making the file when there is none (created
// then tells so). Returns the descriptor, or -1.
int open_for_append(const std::string& path, bool& created) {
  // Close on exec: the files stay the engine's, whatever it may start.
  created = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  // Exclusive, so that a file some other writer makes in the same moment
  // is never taken for this one's and removed.
  fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    created = true;
    return fd;
  }
  return errno == EEXIST ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
}

// Names the file for `now` in the directory of path (everything up to and
// including its last "/"; none means the working directory), stores that name
// into path, and takes the period fields of `now` for the file.
void name_log(LogFile& log, std::string& path, const LocalTime& time) {
  const std::tm& t = time.fields;
  char name[96];
  std::snprintf(name, sizeof name, "%s%.2d%.2d%.2d_%.2d%.2d%.2d.log", log.prefix, t.tm_year - 100, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::size_t slash = path.rfind('/');
  path.replace(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name);
  log.hour = t.tm_hour;
  log.mday = t.tm_mday;
  log.wday = t.tm_wday;
  log.mon = t.tm_mon;
}

// Opens the file that path names for appending. Returns false, with no file
// open, when the file cannot be opened.
bool open_named(LogFile& log, const std::string& path) {
  bool created = false;
  const int fd = open_for_append(path, created);
  if (fd < 0) return false;
  log.file = ::fdopen(fd, "a");
  if (log.file == nullptr) {
    const int error = errno;
    ::close(fd);
    if (created) ::unlink(path.c_str());
    errno = error;
    return false;
  }
  log.created = created;
  std::setvbuf(log.file, log.buffer, _IOFBF, kLineBufferSize);
  struct stat st {};
  log.size = fstat(fileno(log.file), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  return true;
}

// Names the file for `now` and opens it (see name_log and open_named).
bool open_log(LogFile& log, std::string& path, const LocalTime& time) {
  name_log(log, path, time);
  return open_named(log, path);
}

// Whether the period of rotation choice 0 to 3 has turned since the file was
// opened. Only the one field is compared, so a request a whole day (hourly) or
// week (weekly) later at the same hour or weekday stays in the same file.
bool period_turned(const LogFile& log, uint32_t rotation, const std::tm& t) {
  switch (rotation) {
    case 0: return log.hour != t.tm_hour;
    case 1: return log.mday != t.tm_mday;
    case 2: return log.wday != t.tm_wday;
    case 3: return log.mon != t.tm_mon;
    default: return false;
  }
}

// One field of the line, escaped (base/log_escape.h); an empty one is
// written as "-", so that a reader splitting at blanks always finds every
// field.
void put_escaped(std::string& out, Span text) {
  if (text.empty()) {
    out += '-';
    return;
  }
  log_escape(text, [&out](const char* bytes, std::size_t count) {
    out.append(bytes, count);
    return count;
  });
}

// "%s - %s [%s ] \"%.*s %.*s %.*s \" %d\n", with " %s" and the reason
// (and " %s" and the place, when a rule refused in a place beside the
// target) before the line feed when with_reason is set. The address is
// whole: an IPv4 one never had more than 15 characters, and an IPv6 one cut
// there would name another client.
void put_line(std::string& out, const LogEntry& entry, const char* time_text, bool with_reason) {
  char address[kIpTextSize];
  format_ip(entry.address, address);
  out += address;
  out += " - ";
  put_escaped(out, entry.user);
  out += " [";
  out += time_text;
  out += " ] \"";
  put_escaped(out, entry.method);
  out += ' ';
  put_escaped(out, entry.target);
  out += ' ';
  put_escaped(out, entry.version);
  char status[24];
  std::snprintf(status, sizeof status, " \" %d", entry.status);
  out += status;
  if (with_reason) {
    out += ' ';
    out.append(entry.reason.data(), entry.reason.size());
    if (!entry.place.empty()) {
      out += ' ';
      out.append(entry.place.data(), entry.place.size());
    }
  }
  out += '\n';
}

// Lines of the combined or JSON access log this thread's answers ended,
// not yet queued, all whole; at most kBatchLimit bytes, so that one write
// takes them and a reader never sees part of a line.
constexpr std::size_t kBatchLimit = 48 * 1024;
static_assert(kBatchLimit < kLineBufferSize);
thread_local std::string t_access_batch;

// Hands made lines to the file whole: the file's buffer holds the longest
// piece, so it goes out in one flush and its length is what the file grew
// by. Returns the length, or -1 when it could not be handed over whole.
long put_text(FILE* file, const char* text, std::size_t length) {
  if (std::fwrite(text, 1, length, file) != length || std::fflush(file) != 0 || std::ferror(file)) {
    return -1;
  }
  return static_cast<long>(length);
}

LoggedRequest logged_request(const LogEntry& entry, const LocalTime& time) {
  LoggedRequest r;
  r.address = entry.address;
  r.user = entry.user;
  r.method = entry.method;
  r.target = entry.target;
  r.version = entry.version;
  r.referer = entry.referer;
  r.user_agent = entry.user_agent;
  r.combined_time = time.combined;
  r.json_time = time.json;
  return r;
}

// Which part of a request a buffer rule limits, by the rule's name.
Span limited_place(Span name) {
  if (name == "Url") return "target";
  if (name == "Query") return "query";
  return name;  // a header: Authorization, Cookie, Referer, User-Agent
}

// The reason of the refusal, the rule that made it and the part of the
// request it read.
LoggedRefusal logged_refusal(const LogEntry& entry) {
  LoggedRefusal r;
  r.reason = entry.reason;
  Span kind = r.reason;
  if (kind.starts_with("DETECT:")) kind.remove_prefix(7);
  const RuleEntry* rule = entry.rule;
  if (rule != nullptr) r.rule = rule->name;
  if (kind.starts_with("DOS_PROTECT:")) {
    r.place = "address";
  } else if (kind == "METHOD") {
    r.place = "method";
  } else if (kind == "BUFFER_LIMIT") {
    r.place = rule != nullptr ? limited_place(rule->name) : Span("head");
  } else if (kind == "FILE_TYPE") {
    r.place = "path";
  } else if (kind.starts_with("BASIC:")) {
    if (rule == nullptr) r.rule = kind.substr(6);
    r.place = rule != nullptr && rule->view == RuleView::decoded ? "decoded target"
              : rule != nullptr && rule->view == RuleView::both  ? "target or decoded target"
                                                                 : "target";
  }
  if (!entry.place.empty()) {
    // A rule's refusal in a place beside the target: the place it names.
    r.place = entry.place;
  } else if (kind == "AUTH_FAILED") {
    r.place = "authorization";
  } else if (kind == "BAD_FILENAME") {
    r.place = "target";
  } else if (kind.starts_with("BAD_REQUEST:")) {
    r.place = kind == "BAD_REQUEST:TRAILER_TOO_LARGE" ? "trailer" : "head";
  }
  return r;
}

// Whether name is one of the log's own files: the prefix, then
// "yymmdd_hhmmss.log". Nothing else in the directory is ever removed.
bool own_file(const char* name, const char* prefix) {
  const std::size_t prefix_length = std::strlen(prefix);
  if (std::strncmp(name, prefix, prefix_length) != 0) return false;
  const char* p = name + prefix_length;
  for (int i = 0; i < 13; ++i) {
    const bool digit = p[i] >= '0' && p[i] <= '9';
    if (i == 6 ? p[i] != '_' : !digit) return false;
  }
  return std::strcmp(p + 13, ".log") == 0;
}

// The directory part of a log path, as the file names are put after it.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Counts the bytes of the log's files in their directory and, when they pass
// limit, removes the oldest (the names sort by the time they were started)
// until they take at most nine tenths of it, so that the next count is some
// way off. The open file is never removed.
void keep_within(LogFile& log, const std::string& path, uint64_t limit) {
  const std::string dir = directory_of(path);
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return;
  std::vector<std::pair<std::string, int64_t>> files;
  int64_t total = 0;
  while (const dirent* entry = readdir(stream)) {
    if (!own_file(entry->d_name, log.prefix)) continue;
    struct stat st {};
    if (fstatat(dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.emplace_back(entry->d_name, static_cast<int64_t>(st.st_size));
    total += static_cast<int64_t>(st.st_size);
  }
  closedir(stream);
  if (static_cast<uint64_t>(total) > limit) {
    std::sort(files.begin(), files.end());
    const std::string_view current = std::string_view(path).substr(path.rfind('/') + 1);
    const uint64_t target = limit - limit / 10;
    for (const auto& [name, size] : files) {
      if (static_cast<uint64_t>(total) <= target) break;
      if (name == current) continue;
      if (::unlink((dir + name).c_str()) == 0) total -= size;
    }
  }
  log.stored = total;
}

// A line that did not get out whole. The file is closed, which drops what
// is still buffered, and cut back to its last complete line, so that the
// next line starts on a line of its own; the next line opens it again. A
// file this opening made, with no line in it, is removed instead: no log
// file exists without a line.
void write_failed(LogFile& log, const std::string& path, int error) {
  if (log.file != nullptr) {
    std::fclose(log.file);
    log.file = nullptr;
    if (log.created && log.size == 0) {
      ::unlink(path.c_str());
    } else {
      (void)::truncate(path.c_str(), static_cast<off_t>(log.size));
    }
    log.created = false;
  }
  // The next line names its own file, as after any file that failed.
  log.next_file = false;
  if (log.failing) return;
  log.failing = true;
  log_message(1, "%s log: cannot write %s: %s; requests are still served, their lines are lost until it can", log.kind,
              path.c_str(), std::strerror(error));
}

// A line that got out.
void write_done(LogFile& log, const std::string& path) {
  if (!log.failing) return;
  log.failing = false;
  log_message(1, "%s log: writing %s again", log.kind, path.c_str());
}

// Closes the open file and names the next one for `now`, which the next
// line opens.
void start_next_file(LogFile& log, std::string& path, const LocalTime& time) {
  name_log(log, path, time);
  close_log(log);
  log.next_file = true;
}

// One piece of lines to one log. Does nothing while the log is off or has
// no path; a piece that no file could be opened or written for is dropped.
// put(file) writes it and returns its length, or -1 when it could not be
// handed to the file whole. Only the writer calls it.
template <class Put>
void write_line(LogFile& log, std::string& path, uint8_t enable, uint32_t rotation, uint64_t retention, int64_t now,
                Put&& put) {
  if (enable == 0 || path.empty()) return;
  if (now < log.latest) {
    now = log.latest;
  } else {
    log.latest = now;
  }
  const LocalTime& time = local_time(g_writer_time, g_writer_time_generation, now);
  if (log.file != nullptr && rotation <= 3 && period_turned(log, rotation, time.fields)) close_log(log);
  // A next file named in a period that has turned since is not started.
  if (log.next_file && rotation <= 3 && period_turned(log, rotation, time.fields)) log.next_file = false;
  const bool already_open = log.file != nullptr || log.next_file;
  if (log.file == nullptr && !(log.next_file ? open_named(log, path) : open_log(log, path, time))) {
    // A directory that is missing is not reported (the program that starts
    // the engine makes them); one without room is.
    if (errno == ENOSPC || errno == EDQUOT) write_failed(log, path, errno);
    return;
  }
  if (log.stored < 0) keep_within(log, path, retention);
  const long length = put(log.file);
  if (length < 0) {
    write_failed(log, path, errno);
    return;
  }
  write_done(log, path);
  if (log.lost > 0) {
    log_message(1, "%s log: %llu lines were lost while the disk could not keep up", log.kind,
                static_cast<unsigned long long>(log.lost));
    log.lost = 0;
  }
  log.created = false;
  log.next_file = false;
  // Counted, not asked of the file system: a stat per line cost as much as
  // the write.
  log.stored += length;
  log.size += length;
  // The size limit applies to a file that held lines before this one; the
  // line that passes the limit stays in the old file, and the new file is
  // named now but made by the next line (no file is made without a line to
  // put in it). A new name within the same second is the old name, and
  // appending simply continues there.
  if (already_open && rotation > 4 && static_cast<uint64_t>(log.size) > rotation) start_next_file(log, path, time);
  if (static_cast<uint64_t>(log.stored) > retention) {
    keep_within(log, path, retention);
    // The open file alone takes more than the log may keep: a new file, so
    // that this one can go with the next line's count (within the same
    // second it is the same file, and the next line tries again).
    if (static_cast<uint64_t>(log.stored) > retention && log.file != nullptr) start_next_file(log, path, time);
  }
}

}  // namespace

namespace {

// The writer names files into a path of its own, so that no loop reads the
// record's while a new name goes in: it takes the record's when it has
// none yet or the record names another than it was given (an edit), and
// gives each new file's name back. Both under g_queue_lock.
void take_path(LogFile& log, const std::string& configured) {
  if (log.path_taken && configured == log.given) return;
  log.path = configured;
  log.given = configured;
  log.path_taken = true;
}

void give_path(LogFile& log, std::string& configured) {
  if (!log.path_taken || log.path == log.given) return;
  configured = log.path;
  log.given = log.path;
}

// Appends a piece of whole lines to a queue, or counts its lines as lost
// when the queue holds as much as it may. Under g_queue_lock.
void append_locked(LogQueue& queue, int64_t now, const char* text, std::size_t length) {
  if (queue.text.size() + length > kQueueLimit) {
    queue.lost += static_cast<uint64_t>(std::count(text, text + length, '\n'));
    return;
  }
  queue.text.append(text, length);
  queue.lines.push_back({now, static_cast<uint32_t>(length)});
  g_queued.store(true);
}

// Queues the line make(out, when) appends, dated now or, when another loop
// has queued a line of a later second, with that second (the line is made
// again then, under the lock: it happens only as a second turns). Does
// nothing while the log is off or has no path.
template <class Make>
void queue_line(LogQueue& queue, const std::string& path, uint8_t enable, int64_t now, Make&& make) {
  if (enable == 0) return;
  thread_local std::string line;
  line.clear();
  make(line, now);
  std::lock_guard lock(g_queue_lock);
  if (path.empty()) return;
  if (now < queue.latest) {
    now = queue.latest;
    line.clear();
    make(line, now);
  } else {
    queue.latest = now;
  }
  append_locked(queue, now, line.data(), line.size());
}

// What the writer took of each queue; swapped with it, so that neither
// side allocates once both have grown.
LogQueue g_access_taken;
LogQueue g_attack_taken;

void write_taken(LogFile& log, LogQueue& taken, uint8_t enable, uint32_t rotation, uint64_t retention) {
  std::size_t at = 0;
  for (const LogQueue::Line& line : taken.lines) {
    const char* text = taken.text.data() + at;
    at += line.length;
    write_line(log, log.path, enable, rotation, retention, line.now,
               [&](FILE* file) { return put_text(file, text, line.length); });
  }
  taken.text.clear();
  taken.lines.clear();
}

void take_queue(LogQueue& queue, LogQueue& taken, LogFile& log) {
  std::swap(queue.text, taken.text);
  std::swap(queue.lines, taken.lines);
  log.lost += queue.lost;
  queue.lost = 0;
}

// Writes what the queues hold, oldest first, until both are empty. The
// caller holds the writer's role and config.mutex (shared or alone).
void write_queues(SiteConfig& config) {
  for (;;) {
    {
      std::lock_guard lock(g_queue_lock);
      if (g_access_queue.lines.empty() && g_attack_queue.lines.empty() && g_access_queue.lost == 0 &&
          g_attack_queue.lost == 0) {
        g_queued.store(false);
        return;
      }
      take_path(g_access, config.access_log);
      take_path(g_attack, config.attack_log);
      take_queue(g_access_queue, g_access_taken, g_access);
      take_queue(g_attack_queue, g_attack_taken, g_attack);
    }
    write_taken(g_access, g_access_taken, config.access_log_enable, config.log_rotation, config.log_retention);
    write_taken(g_attack, g_attack_taken, config.attack_log_enable, config.log_rotation, config.log_retention);
    std::lock_guard lock(g_queue_lock);
    give_path(g_access, config.access_log);
    give_path(g_attack, config.attack_log);
  }
}

// Writes the queues when the writer's role is free; when another thread
// holds it, that one writes them. The role is looked at again once given
// up, so that lines queued while it was being given up are not left behind
// (and a loop's next pass looks too). The caller holds config.mutex.
void write_queued(SiteConfig& config) {
  while (g_queued.load()) {
    std::unique_lock writer(g_writer_lock, std::try_to_lock);
    if (!writer.owns_lock()) return;
    write_queues(config);
  }
}

// Queues this thread's gathered lines of the access log as one piece: a
// period or size limit that has turned starts a new file before them,
// never between them.
void queue_batch(SiteConfig& config, int64_t now) {
  std::string& batch = t_access_batch;
  if (batch.empty()) return;
  if (config.access_log_enable != 0) {
    std::lock_guard lock(g_queue_lock);
    if (!config.access_log.empty()) {
      if (now < g_access_queue.latest) {
        now = g_access_queue.latest;
      } else {
        g_access_queue.latest = now;
      }
      append_locked(g_access_queue, now, batch.data(), batch.size());
    }
  }
  batch.clear();
}

}  // namespace

// Writes the access log line of entry, as of now, into the file named by
// config.access_log (its last component is replaced by the name of each new
// file). Does nothing while access_log_enable is 0 or access_log is empty; a
// file that cannot be opened loses this line only.
void access_log_write(const LogEntry& entry, SiteConfig& config, int64_t now) {
  queue_line(g_access_queue, config.access_log, config.access_log_enable, now,
             [&](std::string& out, int64_t when) { put_line(out, entry, local_time(when).text, false); });
  write_queued(config);
}

// As access_log_write, to config.attack_log under attack_log_enable, with the
// entry's reason at the end of the line (or, in the JSON format, its
// reason, rule and place).
void attack_log_write(const LogEntry& entry, SiteConfig& config, int64_t now) {
  if (config.attack_log_json == 1) {
    LoggedRefusal refusal = logged_refusal(entry);
    // The reason as the other format writes it: with the place after a
    // blank, when there is one.
    char reason[kTextMax + 1 + kPlaceTextSize + 1];
    if (!entry.place.empty()) {
      const int n = std::snprintf(reason, sizeof reason, "%.*s %.*s", static_cast<int>(entry.reason.size()),
                                  entry.reason.data(), static_cast<int>(entry.place.size()), entry.place.data());
      refusal.reason = Span(reason, std::min(static_cast<std::size_t>(n), sizeof reason - 1));
    }
    queue_line(g_attack_queue, config.attack_log, config.attack_log_enable, now,
               [&](std::string& out, int64_t when) {
                 json_head(logged_request(entry, local_time(when)), out);
                 json_refusal(entry.status, refusal, out);
               });
  } else {
    queue_line(g_attack_queue, config.attack_log, config.attack_log_enable, now,
               [&](std::string& out, int64_t when) { put_line(out, entry, local_time(when).text, true); });
  }
  write_queued(config);
}

namespace {

bool access_log_hold(Connection& connection, const LogEntry& entry, bool head_out, SiteConfig& config, int64_t now) {
  const auto format = static_cast<LogFormat>(config.access_log_format);
  if (format == LogFormat::standard || config.access_log_enable == 0) return false;
  {
    // The path is the writer's to rename: read under the queues' lock.
    std::lock_guard lock(g_queue_lock);
    if (config.access_log.empty()) return false;
  }
  AnswerChannel& c = connection.answer;
  std::vector<PendingLine>& ring = c.pending_lines;
  if (c.pending_count == ring.size()) {
    // Full: the waiting lines are put first, in their order, and one place
    // more is made after them. Only a connection with more requests under
    // way than ever before allocates.
    std::rotate(ring.begin(), ring.begin() + c.pending_first, ring.end());
    c.pending_first = 0;
    ring.emplace_back();
  }
  PendingLine& line = ring[(c.pending_first + c.pending_count) % ring.size()];
  ++c.pending_count;
  line.head.clear();
  line.tail.clear();
  line.since_us = steady_us();
  // Every request before it has gone to the backend: its answer is the
  // next one the backend gives after theirs (or, once its own head went
  // out, the last one asked for).
  line.answer = c.scanner.expected - (head_out && c.scanner.expected > 0 ? 1 : 0);
  const LoggedRequest request = logged_request(entry, local_time(now));
  if (format == LogFormat::combined) {
    combined_head(request, line.head);
    combined_tail(request, line.tail);
  } else {
    json_head(request, line.head);
  }
  return true;
}

void access_log_finish(Connection& connection, int status, uint64_t bytes, SiteConfig& config, int64_t now) {
  AnswerChannel& c = connection.answer;
  if (c.pending_count == 0) return;
  PendingLine& waiting = c.pending_lines[c.pending_first];
  c.pending_first = static_cast<uint32_t>((c.pending_first + 1) % c.pending_lines.size());
  --c.pending_count;
  LoggedAnswer answer;
  answer.status = status;
  answer.bytes = bytes;
  const uint64_t done = steady_us();
  answer.duration_us = done > waiting.since_us ? done - waiting.since_us : 0;
  // Whole lines gather and go out together at the end of the loop's pass
  // (request_logs_flush): one write for all the answers that ended in it,
  // not one for each. A full batch goes out first.
  std::string& batch = t_access_batch;
  if (batch.size() + waiting.head.size() + waiting.tail.size() + 64 > kBatchLimit) {
    queue_batch(config, now);
    write_queued(config);
  }
  batch += waiting.head;
  // A line made for the JSON format has no tail; one for the combined has.
  if (waiting.tail.empty()) {
    json_answer(answer, batch);
  } else {
    combined_answer(answer, batch);
    batch += waiting.tail;
  }
}

}  // namespace

// The engine's own calls: the process's configuration and the time of the
// current loop pass.
void access_log_write(const LogEntry& entry) { access_log_write(entry, site_config(), engine_now()); }

void attack_log_write(const LogEntry& entry) { attack_log_write(entry, site_config(), engine_now()); }

bool access_log_hold(Connection& connection, const LogEntry& entry, bool head_out) {
  return access_log_hold(connection, entry, head_out, site_config(), engine_now());
}

namespace {

bool answer_ended_for_oldest(const AnswerChannel& c) {
  return c.pending_count > 0 && c.pending_lines[c.pending_first].answer < c.scanner.answers;
}

// More answers ended at once than the scanner keeps (pipelined requests
// with tiny answers): the older ones are written with what a newer one
// says, and no line is lost. The caller holds config.mutex.
void finish_ended(Connection& connection, SiteConfig& config, int64_t now) {
  const AnswerChannel& c = connection.answer;
  while (answer_ended_for_oldest(c)) {
    const AnswerScanner::Ended& ended = answer_ended(c.scanner, c.pending_lines[c.pending_first].answer);
    access_log_finish(connection, ended.status, ended.bytes, config, now);
  }
}

}  // namespace

void access_log_answers(Connection& connection) {
  const AnswerChannel& c = connection.answer;
  if (!answer_ended_for_oldest(c)) return;
  SiteConfig& config = site_config();
  std::shared_lock lock(config.mutex);
  finish_ended(connection, config, engine_now());
}

void access_log_give_up(Connection& connection, int status, uint64_t bytes) {
  const AnswerChannel& c = connection.answer;
  if (c.pending_count == 0) return;
  SiteConfig& config = site_config();
  std::shared_lock lock(config.mutex);
  const int64_t now = engine_now();
  finish_ended(connection, config, now);
  access_log_finish(connection, status, bytes, config, now);
  // Requests behind it had no answer at all.
  while (c.pending_count > 0) access_log_finish(connection, 0, 0, config, now);
}

void request_logs_flush() {
  if (t_access_batch.empty() && !g_queued.load(std::memory_order_relaxed)) return;
  SiteConfig& config = site_config();
  std::shared_lock lock(config.mutex);
  queue_batch(config, engine_now());
  write_queued(config);
}

// Another program took the files over (logrotate moved them away): each
// open file is closed, and the next line of its log opens the same path
// again, making a new file there when it was moved. Lines queued before are
// in the file as it was; none is lost between the two. A log whose file
// is not open is left to name its next file itself. Waits for the writer's
// role.
void request_logs_reopen() {
  SiteConfig& config = site_config();
  queue_batch(config, engine_now());
  std::lock_guard writer(g_writer_lock);
  // What was queued before the files were moved belongs in them.
  write_queues(config);
  for (LogFile* log : {&g_access, &g_attack}) {
    if (log->file == nullptr) continue;
    close_log(*log);
    log->next_file = true;
    // What is left in the directory is counted again with the next line.
    log->stored = -1;
  }
}

// Writes what is queued, then closes whichever of the two files is open; the
// next line of each log opens a new file. The kept local times are dropped
// too, so a time zone set since then applies from the next line on.
void request_logs_close() {
  SiteConfig& config = site_config();
  std::shared_lock lock(config.mutex);
  queue_batch(config, engine_now());
  std::lock_guard writer(g_writer_lock);
  write_queues(config);
  close_log(g_access);
  close_log(g_attack);
  g_access.next_file = g_attack.next_file = false;
  // The next file may be in another directory: its log is counted again,
  // and its path taken from the record again.
  g_access.stored = g_attack.stored = -1;
  g_access.latest = g_attack.latest = 0;
  g_access.path_taken = g_attack.path_taken = false;
  {
    std::lock_guard queues(g_queue_lock);
    g_access_queue.latest = g_attack_queue.latest = 0;
  }
  g_time_generation.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace bastivo
