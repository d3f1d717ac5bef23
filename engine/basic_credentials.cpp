// The credentials of a Basic Authorization value.
#include "engine/basic_credentials.h"

#include <cstdint>

namespace bastivo {

// Decodes base64 (standard alphabet) from text into out, skipping every byte
// outside the alphabet ("=" among them). Keeps at most kAuthPieceMax bytes.
// Returns the decoded length.
size_t decode_base64(Span text, char* out) {
  size_t n = 0;
  uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    int value;
    if (ch >= 'A' && ch <= 'Z') {
      value = ch - 'A';
    } else if (ch >= 'a' && ch <= 'z') {
      value = ch - 'a' + 26;
    } else if (ch >= '0' && ch <= '9') {
      value = ch - '0' + 52;
    } else if (ch == '+') {
      value = 62;
    } else if (ch == '/') {
      value = 63;
    } else {
      continue;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out[n++] = static_cast<char>((bits >> count) & 0xff);
      if (n == kAuthPieceMax) break;
    }
  }
  return n;
}

int decode_credentials(Span header, char* out, Span& user, Span& password) {
  if (header.size() <= 6 || !header.starts_with("Basic ")) return -1;
  const size_t decoded = decode_base64(header.substr(6), out);
  const Span text(out, decoded);
  const size_t colon = text.find(':');
  if (decoded == 0 || colon == Span::npos) return -1;
  user = text.substr(0, colon);
  password = text.substr(colon + 1);
  return 0;
}

}  // namespace bastivo
