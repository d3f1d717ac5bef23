// Reading password files: one "user:secret" per line.
#pragma once

#include <cstdio>
#include <memory>

#include "base/span.h"
#include "engine/password_scheme.h"

namespace bastivo {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Reads file from where it stands to the first line of user and points
// secret at what follows that line's first colon, without the white space
// that ends the line. Only the first kAuthPieceMax bytes of a line count
// (the rest of a longer line is passed over, not taken for a line of its
// own); they are read into piece (kAuthPieceMax bytes). Returns 0 when the
// user has a line, -1 otherwise.
int find_user_secret(FILE* file, Span user, char* piece, Span& secret);

}  // namespace bastivo
