// The engine's diagnostic lines and trace points.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bastivo {

// Writes "<time><message>\n" to standard error when level is nonzero; the
// line is cut to 512 bytes. What the time is depends on where standard error
// goes (see diagnostic_time_style): the engine's `now` in seconds and a blank
// for a file or a pipe, local ISO 8601 time with its offset and a blank on a
// terminal, nothing under systemd's journal, which stamps lines itself.
//
// Repeated lines are held back, so that a client cannot fill the journal
// through one fault (a backend down answers every request with the same
// line): of the lines written with one format, the first kRepeatBurst of a
// kRepeatWindow-second window go out; the rest are counted, and the next line
// of that format that goes out ends with " (N more lines like this were not
// written in the last S s)". Such a line, held back and followed by none,
// goes out at the next diagnostic of any kind once its window is over, or at
// log_message_flush. Lines of different formats never hold each other back.
void log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the last held-back line of each format, with the count of those
// before it, and forgets the windows. For the end of a run, so that no count
// is lost.
void log_message_flush();

inline constexpr int kRepeatBurst = 5;
inline constexpr int kRepeatWindow = 10;

// The holding back of repeated lines that log_message does, with the clock
// given (milliseconds of a steady clock), so that it can be followed step by
// step. Formats are the callers' literals: they outlive the table.
class RepeatedLines {
 public:
  // A line to write: the text, and the count it carries for those held back
  // before it (" (N more lines like this ...)", or empty).
  struct Line {
    std::string text;
    std::string suffix;
  };

  RepeatedLines();
  ~RepeatedLines();
  RepeatedLines(const RepeatedLines&) = delete;
  RepeatedLines& operator=(const RepeatedLines&) = delete;

  // Takes the line text, written with format at now_ms. Returns what to
  // write now, in order: held lines of other formats whose windows are over,
  // then this line unless it is held back.
  std::vector<Line> take(const char* format, const char* text, int64_t now_ms);

  // The held line of every format with its count, and every window
  // forgotten.
  std::vector<Line> flush(int64_t now_ms);

 private:
  struct Repeat;
  Repeat& row(const char* format, int64_t now_ms, std::vector<Line>& out);
  static void flush_held(Repeat& r, int64_t now_ms, std::vector<Line>& out);
  std::unique_ptr<Repeat[]> rows_;
};

// How a diagnostic line shows its time.
enum class DiagnosticTime {
  epoch,  // "%lu ": the engine's seconds (a file, a pipe)
  local,  // "2026-12-17T09:05:03+01:00 " (a terminal)
  none,   // nothing: systemd's journal adds its own
};

// The style for lines written to fd: none when journal_stream (the value of
// JOURNAL_STREAM, which systemd sets to "<device>:<inode>" of the stream it
// connects) names fd's own file, local when fd is a terminal, else epoch.
DiagnosticTime diagnostic_time_style(int fd, const char* journal_stream);

// The time as the local style writes it (without the blank), for seconds
// since the epoch: "YYYY-MM-DDThh:mm:ss+hh:mm". Returns the length.
int format_local_iso_time(int64_t seconds, char* out, int size);

// The engine's clock: the time of the current loop pass, in seconds.
int64_t engine_now();
void set_engine_now(int64_t now);

}  // namespace bastivo
