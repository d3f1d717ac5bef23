#include "checks/served_path.h"

#include <cstring>

namespace bastivo {

Span origin_form(Span target) {
  if (target.empty() || target.front() == '/') return target;
  // After "scheme://" the authority runs to the next '/'; without a scheme
  // ("host:80/a", "user@host/a") it runs to the first one.
  std::size_t from = 0;
  const std::size_t colon = target.find(':');
  if (colon != Span::npos && target.substr(colon + 1, 2) == "//" && target.find('/') > colon) from = colon + 3;
  const std::size_t slash = target.find('/', from);
  return slash == Span::npos ? Span() : target.substr(slash);
}

// Segment by segment, each written where the output stands: the output
// never runs ahead of the input, so one buffer serves for both.
std::size_t normalise_path(char* path, std::size_t length) {
  if (length == 0) return 0;
  const bool rooted = path[0] == '/';
  const bool trailing = path[length - 1] == '/';
  std::size_t out = 0;  // the output's end
  for (std::size_t i = 0; i <= length;) {
    const char* end = static_cast<const char*>(std::memchr(path + i, '/', length - i));
    const std::size_t stop = end != nullptr ? static_cast<std::size_t>(end - path) : length;
    std::size_t size = stop - i;
    if (const void* semicolon = std::memchr(path + i, ';', size); semicolon != nullptr) {
      size = static_cast<std::size_t>(static_cast<const char*>(semicolon) - (path + i));
    }
    const Span segment(path + i, size);
    if (segment == "..") {
      // Back to the '/' that opened the last segment written, or the start.
      while (out > 0 && path[out - 1] != '/') --out;
      if (out > 0) --out;
    } else if (!segment.empty() && segment != ".") {
      if (out > 0 || rooted) path[out++] = '/';
      std::memmove(path + out, segment.data(), segment.size());
      out += segment.size();
    }
    i = stop + 1;
  }
  if (rooted && out == 0) path[out++] = '/';
  if (trailing && out > 0 && path[out - 1] != '/') path[out++] = '/';
  return out;
}

}  // namespace bastivo
