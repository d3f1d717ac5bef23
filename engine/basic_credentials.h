// The credentials of a Basic Authorization value.
#pragma once

#include <cstddef>

#include "base/span.h"
#include "engine/password_scheme.h"

namespace bastivo {

// Decodes base64 (standard alphabet) from text into out, skipping every byte
// outside the alphabet ("=" among them). Keeps at most kAuthPieceMax bytes.
// Returns the decoded length.
std::size_t decode_base64(Span text, char* out);

// Reads an Authorization value "Basic <base64 of user:password>" into out
// (kAuthPieceMax bytes) and points user and password into it: the user is
// everything before the first colon. Returns 0, or -1 when the value is not
// Basic, decodes to nothing or holds no colon.
int decode_credentials(Span header, char* out, Span& user, Span& password);

}  // namespace bastivo
