/*
 * Applies the log escaping into a string and undoes it, both resting on log_plain_byte, so that
 * unescaping leaves alone what the writer would not have written.
 */
#include "base/log_escape.h"

#include "base/ascii.h"

namespace bastivo {

std::string log_escaped(Span text) {
  std::string out;
  log_escape(text, [&out](const char* bytes, std::size_t count) {
    out.append(bytes, count);
    return count;
  });
  return out;
}

void log_unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const int high = hex_value(static_cast<unsigned char>(text[i + 2]));
      const int low = hex_value(static_cast<unsigned char>(text[i + 3]));
      if (high >= 0 && low >= 0) {
        const int byte = high * 16 + low;
        // \x20 becomes a blank, but \x41 stays four characters, since A is plain.
        if (!log_plain_byte(static_cast<unsigned char>(byte))) {
          out.push_back(static_cast<char>(byte));
          // Together with the loop's ++i this passes all four characters.
          i += 3;
          continue;
        }
      }
    }
    out.push_back(text[i]);
  }
}

}  // namespace bastivo
