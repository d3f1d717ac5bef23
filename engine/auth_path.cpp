// Which password file guards a request path.
#include "engine/auth_path.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "base/ascii.h"
#include "checks/served_path.h"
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

// Decoded once, as the backend decodes a path before it maps it to a file:
// a name decoded again would be another file ("%252e%252e" names a
// directory called "%2e%2e", not the one above).
long map_directory(Span path, char* name, size_t tree_length) {
  const size_t end = path.find_first_of("?#");
  if (end != Span::npos) path = path.substr(0, end);

  char* const out = name + tree_length;
  size_t length = 0;
  out[length++] = '/';
  for (size_t i = 0; i < path.size(); ++i) {
    char ch = path[i];
    if (ch == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      ch = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    }
    if (ch == '\0') return -1;
    out[length++] = ch;
  }
  length = normalise_path(out, length);
  // The directory itself, "/a/b" for "/a/b/", the tree alone for the root.
  if (length > 0 && out[length - 1] == '/') --length;
  out[length] = '\0';
  return static_cast<long>(tree_length + length);
}

std::FILE* open_guarding_file(char* name, size_t length, size_t tree_length, int& error) {
  error = 0;
  for (;;) {
    std::memcpy(name + length, kDirectoryFile.data(), kDirectoryFile.size());
    name[length + kDirectoryFile.size()] = '\0';
    if (std::FILE* file = std::fopen(name, "re")) return file;
    // Nothing here (or no directory of that name, or a name longer than a
    // file's can be): the directory above decides.
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) {
      error = errno;
      return nullptr;
    }
    if (length <= tree_length) return nullptr;
    do {
      --length;
    } while (length > tree_length && name[length] != '/');
  }
}

}  // namespace bastivo
