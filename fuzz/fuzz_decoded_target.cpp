// decode_target over arbitrary bytes: the view every decoded rule reads.
// Besides the sanitizers it checks what the decoder guarantees: the view
// never outgrows the target or the buffer; the path is the start of the
// view; a view that is not decoded is the target itself; what is left holds
// no backslash and no run of blanks; the same target gives the same view;
// and the file path lies in the view's buffers, holds no NUL, and is
// normalised already (normalising it again changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "checks/decoded_target.h"
#include "checks/served_path.h"
#include "fuzz/fuzz_check.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bastivo;
  std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const Span target(bytes.get(), size);

  static DecodedTarget out;
  decode_target(target, out);
  FUZZ_CHECK(out.view.size() <= size);
  FUZZ_CHECK(out.view.size() <= kDecodedCapacity || !out.decoded);
  FUZZ_CHECK(out.path.data() == out.view.data() && out.path.size() <= out.view.size());
  const Span file = out.file_path;
  const bool in_path = file.data() == out.path.data() && file.size() <= out.path.size();
  const bool in_buffer = file.data() == out.file_buffer && file.size() <= kDecodedCapacity;
  FUZZ_CHECK(in_path || in_buffer);
  FUZZ_CHECK(file.find('\0') == Span::npos);
  // A path from a request target starts with '/'.
  if (!file.empty() && file[0] == '/' && file.size() <= kDecodedCapacity) {
    static char copy[kDecodedCapacity];
    std::memcpy(copy, file.data(), file.size());
    FUZZ_CHECK(normalise_path(copy, file.size()) == file.size() && std::memcmp(copy, file.data(), file.size()) == 0);
  }
  if (!out.decoded) {
    FUZZ_CHECK(out.view.data() == target.data() && out.view.size() == size);
    return 0;
  }
  FUZZ_CHECK(out.view.data() == out.buffer);
  for (std::size_t i = 0; i < out.view.size(); ++i) {
    const char c = out.view[i];
    FUZZ_CHECK(c != '\\');
    FUZZ_CHECK(c != '\t' && c != '\r' && c != '\v' && c != '\f');
    if (i > 0) FUZZ_CHECK(!(blank(c) && blank(out.view[i - 1])));
  }

  static DecodedTarget again;
  decode_target(target, again);
  FUZZ_CHECK(again.view == out.view && again.path.size() == out.path.size());
  return 0;
}
