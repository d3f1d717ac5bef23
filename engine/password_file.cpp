// Reading password files: one "user:secret" per line.
#include "engine/password_file.h"

#include "base/ascii.h"

namespace bastivo {

namespace {

// Reads the next line of f into piece, keeping its first kAuthPieceMax bytes;
// the rest of a longer line is passed over, not taken for a line of its own.
// Returns the kept length without the line feed, or -1 at the end of the
// file (or on a read error).
long read_line(FILE* f, char* piece) {
  size_t n = 0;
  bool any = false;
  int ch;
  while ((ch = getc_unlocked(f)) != EOF) {
    any = true;
    if (ch == '\n') break;
    if (n < kAuthPieceMax) piece[n++] = static_cast<char>(ch);
  }
  return any ? static_cast<long>(n) : -1;
}

}  // namespace

int find_user_secret(FILE* file, Span user, char* piece, Span& secret) {
  long length;
  while ((length = read_line(file, piece)) >= 0) {
    size_t n = static_cast<size_t>(length);
    while (n > 0 && is_c_space(static_cast<unsigned char>(piece[n - 1]))) --n;
    const Span line(piece, n);
    const size_t split = line.find(':');
    if (split == Span::npos || line.substr(0, split) != user) continue;
    secret = line.substr(split + 1);
    return 0;
  }
  return -1;
}

}  // namespace bastivo
