// Reading a log file line by line in large chunks, for the log reader's
// index and the log search. Within control/ only.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bastivo {

// A line longer than this is read up to it: the writers' lines stay far
// below it, and a page of such lines still costs only a few megabytes.
inline constexpr std::size_t kLogLineLimit = 1 << 20;
inline constexpr std::size_t kReadChunk = 1 << 20;

// What each_line tells of a last line that has no line end yet.
inline constexpr uint64_t kUnfinished = UINT64_MAX;

// Calls line(offset, text, next) for every line of the file held by fd from
// offset from on, until it returns false: text is the line's first limit
// bytes at most (without its line end), next the offset after its line end,
// or kUnfinished for a last line without one. Returns the offset after the
// last byte read (where it stopped, when line said so), or -1.
template <class Fn>
int64_t each_line(int fd, uint64_t from, std::size_t limit, Fn&& line) {
  std::string buffer(kReadChunk, '\0');
  std::string carried;  // the start of a line that ran past a chunk
  uint64_t carried_from = 0;
  bool carrying = false;
  uint64_t offset = from;
  while (true) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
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
        if (!carrying) carried_from = offset + at;
        carrying = true;
        // Only the head of a long line is kept.
        if (carried.size() < limit) carried.append(chunk.substr(at, limit - carried.size()));
        break;
      }
      if (carrying) {
        if (carried.size() < limit) carried.append(chunk.substr(at, std::min(end - at, limit - carried.size())));
        const bool go_on = line(carried_from, std::string_view(carried), offset + end + 1);
        carried.clear();
        carrying = false;
        if (!go_on) return static_cast<int64_t>(offset + end + 1);
      } else if (!line(offset + at, chunk.substr(at, std::min(end - at, limit)), offset + end + 1)) {
        return static_cast<int64_t>(offset + end + 1);
      }
      at = end + 1;
    }
    offset += static_cast<uint64_t>(n);
  }
  if (carrying) line(carried_from, std::string_view(carried), kUnfinished);
  return static_cast<int64_t>(offset);
}

}  // namespace bastivo
