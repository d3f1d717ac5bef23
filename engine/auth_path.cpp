// Which password file guards a request path.
#include "engine/auth_path.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "base/ascii.h"
#include "engine/log_message.h"

namespace bastivo {

namespace {

constexpr Span kDirectoryFile = "/.htpasswd";

}  // namespace

// Whether the per-directory tree exists. Looked at once per engine second at
// most, so that a site without it pays no file lookup per request, and a tree
// made while the engine runs counts within a second.
bool tree_exists(const char* tree, size_t length) {
  struct State {
    int64_t checked_at = INT64_MIN;
    bool exists = false;
    char tree[kAuthNameMax] = {};
    size_t length = 0;
  };
  thread_local State state;
  const int64_t now = engine_now();
  if (state.checked_at == now && state.length == length && std::memcmp(state.tree, tree, length) == 0) {
    return state.exists;
  }
  struct stat info;
  if (stat(tree, &info) == 0) {
    state.exists = S_ISDIR(info.st_mode);
  } else {
    // Only a tree known to be missing lets requests through unlooked-at; any
    // other failure is left to the file's own open.
    state.exists = errno != ENOENT && errno != ENOTDIR;
  }
  state.checked_at = now;
  std::memcpy(state.tree, tree, length);
  state.length = length;
  return state.exists;
}

// Writes the password file name for path into name: the tree (name[0,
// tree_length) already holds it), the directory of path and "/.htpasswd".
// The directory is found as a backend web server finds the one it serves:
// the query and a fragment are cut off, percent escapes are decoded once,
// empty and "." segments are dropped and ".." drops the segment before it
// but never leaves the tree's root. Everything else, a backslash too, is an
// ordinary byte of a segment. name must hold tree_length + path.size() + 1
// bytes. Returns the name's length (NUL-terminated), or -1 when the path
// holds a NUL byte once decoded, or the name is longer than a file name can
// be.
long map_directory(Span path, char* name, size_t tree_length) {
  const size_t end = path.find_first_of("?#");
  if (end != Span::npos) path = path.substr(0, end);

  size_t out = tree_length;
  size_t segment = out;  // where the "/" that opens the current segment stands
  name[out++] = '/';
  // Ends the segment that runs from segment to out. A final segment is the
  // file's own name unless it is "." or "..".
  auto close_segment = [&](bool final) {
    const Span text(name + segment + 1, out - segment - 1);
    const bool up = text == "..";
    if (final || text.empty() || text == "." || up) out = segment;
    if (up && out > tree_length) {
      do {
        --out;
      } while (name[out] != '/');
    }
  };
  for (size_t i = 0; i < path.size(); ++i) {
    char ch = path[i];
    if (ch == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      ch = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    }
    if (ch == '\0') return -1;
    if (ch == '/') {
      close_segment(false);
      segment = out;
      name[out++] = '/';
    } else {
      name[out++] = ch;
    }
  }
  close_segment(true);
  if (out + kDirectoryFile.size() + 1 > kAuthNameMax) return -1;
  std::memcpy(name + out, kDirectoryFile.data(), kDirectoryFile.size());
  out += kDirectoryFile.size();
  name[out] = '\0';
  return static_cast<long>(out);
}

}  // namespace bastivo
