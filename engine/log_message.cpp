#include "engine/log_message.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace bastivo {

namespace {

std::atomic<int64_t> g_now{0};

constexpr int kLineSize = 512;

// Formats seen lately; the one used longest ago makes room for a new one.
// A few dozen call sites write diagnostics, so the table rarely turns over.
constexpr int kRepeats = 64;

constexpr int64_t kWindowMs = int64_t{kRepeatWindow} * 1000;

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The seconds a line is stamped with: the engine's time of the pass, or the
// clock's before the engine has set one.
int64_t line_seconds() {
  const int64_t now = g_now.load(std::memory_order_relaxed);
  return now != 0 ? now : static_cast<int64_t>(std::time(nullptr));
}

// Asked for each line, which costs two calls beside its write and follows a
// standard error that was redirected since the last one.
DiagnosticTime stderr_style() { return diagnostic_time_style(STDERR_FILENO, std::getenv("JOURNAL_STREAM")); }

// Writes one line: the time as the style asks, the text and its suffix, cut
// together to the line's size with the suffix kept whole.
void write_line(const RepeatedLines::Line& out) {
  char line[kLineSize];
  int n = 0;
  switch (stderr_style()) {
    case DiagnosticTime::epoch:
      n = std::snprintf(line, sizeof line, "%lu ", static_cast<unsigned long>(line_seconds()));
      break;
    case DiagnosticTime::local:
      n = format_local_iso_time(line_seconds(), line, sizeof line - 1);
      line[n++] = ' ';
      break;
    case DiagnosticTime::none:
      break;
  }
  if (n < 0) n = 0;
  const int suffix_length = static_cast<int>(out.suffix.size());
  const int room = kLineSize - 1 - n - suffix_length;
  const int text_length = room > 0 ? static_cast<int>(std::min<size_t>(out.text.size(), static_cast<size_t>(room))) : 0;
  // One write per line, so that lines of two threads never interleave.
  std::fprintf(stderr, "%.*s%.*s%s\n", n, line, text_length, out.text.c_str(), out.suffix.c_str());
  std::fflush(stderr);
}

// The count a line carries for the lines of its format held back before it
// in the window that began at window_start ("" when none were).
std::string held_suffix(uint64_t held, int64_t window_start, int64_t now_ms) {
  if (held == 0) return {};
  const int64_t seconds = (now_ms - window_start + 999) / 1000;
  char text[128];
  std::snprintf(text, sizeof text, " (%" PRIu64 " more line%s like this %s not written in the last %" PRId64 " s)",
                held, held == 1 ? "" : "s", held == 1 ? "was" : "were", seconds > 0 ? seconds : 1);
  return text;
}

struct Diagnostics {
  std::mutex lock;
  RepeatedLines repeats;
};

Diagnostics& diagnostics() {
  static Diagnostics state;
  return state;
}

}  // namespace

// One format's window: when it began, how many of its lines went out in
// it, and the last line held back with the count of those held.
struct RepeatedLines::Repeat {
  const char* format = nullptr;
  int64_t window_start = 0;
  int64_t last_used = 0;
  int written = 0;
  uint64_t held = 0;
  std::string held_line;
};

RepeatedLines::RepeatedLines() : rows_(new Repeat[kRepeats]) {}
RepeatedLines::~RepeatedLines() = default;

void RepeatedLines::flush_held(Repeat& r, int64_t now_ms, std::vector<Line>& out) {
  if (r.held == 0) return;
  out.push_back({std::move(r.held_line), held_suffix(r.held - 1, r.window_start, now_ms)});
  r.held_line.clear();
  r.held = 0;
}

RepeatedLines::Repeat& RepeatedLines::row(const char* format, int64_t now_ms, std::vector<Line>& out) {
  Repeat* oldest = &rows_[0];
  for (int i = 0; i < kRepeats; ++i) {
    Repeat& r = rows_[i];
    if (r.format != nullptr && (r.format == format || std::strcmp(r.format, format) == 0)) return r;
    if (r.format == nullptr || (oldest->format != nullptr && r.last_used < oldest->last_used)) oldest = &r;
  }
  flush_held(*oldest, now_ms, out);
  *oldest = Repeat{};
  oldest->format = format;
  oldest->window_start = now_ms;
  return *oldest;
}

std::vector<RepeatedLines::Line> RepeatedLines::take(const char* format, const char* text, int64_t now_ms) {
  std::vector<Line> out;
  // Lines held back in windows that are over go out before this one, so
  // that the count of a fault that has stopped is not kept until the end.
  for (int i = 0; i < kRepeats; ++i) {
    Repeat& other = rows_[i];
    if (other.held != 0 && now_ms - other.window_start >= kWindowMs &&
        !(other.format == format || std::strcmp(other.format, format) == 0)) {
      flush_held(other, now_ms, out);
    }
  }
  Repeat& r = row(format, now_ms, out);
  r.last_used = now_ms;
  uint64_t carried = 0;
  int64_t carried_since = r.window_start;
  if (now_ms - r.window_start >= kWindowMs) {
    carried = r.held;
    r.held = 0;
    r.held_line.clear();
    r.written = 0;
  }
  if (r.written >= kRepeatBurst) {
    ++r.held;
    r.held_line = text;
    return out;
  }
  if (r.written == 0) r.window_start = now_ms;
  ++r.written;
  out.push_back({text, held_suffix(carried, carried_since, now_ms)});
  return out;
}

std::vector<RepeatedLines::Line> RepeatedLines::flush(int64_t now_ms) {
  std::vector<Line> out;
  for (int i = 0; i < kRepeats; ++i) {
    flush_held(rows_[i], now_ms, out);
    rows_[i] = Repeat{};
  }
  return out;
}

DiagnosticTime diagnostic_time_style(int fd, const char* journal_stream) {
  if (journal_stream != nullptr) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat st {};
    if (std::sscanf(journal_stream, "%llu:%llu", &device, &inode) == 2 && fstat(fd, &st) == 0 &&
        static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode) {
      return DiagnosticTime::none;
    }
  }
  return isatty(fd) ? DiagnosticTime::local : DiagnosticTime::epoch;
}

int format_local_iso_time(int64_t seconds, char* out, int size) {
  if (size <= 0) return 0;
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) local = tm{};
  char offset[8];
  // strftime's %z has no colon ("+0100"); ISO 8601's extended form does.
  if (std::strftime(offset, sizeof offset, "%z", &local) != 5) std::strcpy(offset, "+0000");
  const int n = std::snprintf(out, static_cast<size_t>(size), "%04d-%02d-%02dT%02d:%02d:%02d%.3s:%.2s",
                              local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec, offset, offset + 3);
  return n < 0 ? 0 : (n < size ? n : size - 1);
}

// Each event loop has the time of its own pass; a thread that runs no loop
// sees the time of the latest pass of any.
namespace {
thread_local int64_t t_now = 0;
}  // namespace

int64_t engine_now() { return t_now != 0 ? t_now : g_now.load(std::memory_order_relaxed); }
void set_engine_now(int64_t now) {
  t_now = now;
  // Written once a second, not at every pass of every loop.
  if (g_now.load(std::memory_order_relaxed) != now) g_now.store(now, std::memory_order_relaxed);
}

void log_message(int level, const char* format, ...) {
  if (level == 0) return;
  char text[kLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Diagnostics& d = diagnostics();
  std::lock_guard lock(d.lock);
  for (const RepeatedLines::Line& line : d.repeats.take(format, text, steady_ms())) write_line(line);
}

void log_message_flush() {
  Diagnostics& d = diagnostics();
  std::lock_guard lock(d.lock);
  for (const RepeatedLines::Line& line : d.repeats.flush(steady_ms())) write_line(line);
}

}  // namespace bastivo
