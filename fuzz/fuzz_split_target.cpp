// split_target over arbitrary bytes. The handler takes the path from it for
// authentication, the checks and the logs, so besides the sanitizers it
// checks what the one-pass split guarantees: the result is the target's
// length or -1; every part lies inside the target, no two overlap; the path
// starts with '/' and runs to the end of the target; the parts before it
// hold no delimiter; and every byte outside the parts is a delimiter.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/split_target.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace bastivo;
using fuzz::inside;

bool is_delimiter(char c) { return c == '/' || c == ':' || c == '@'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const char* const begin = bytes.get();
  const char* const end = begin + size;
  const Span target(begin, size);

  UrlParts parts;
  // Leftovers of an earlier split must not survive this one.
  parts.scheme = parts.user = parts.password = parts.host = parts.port = parts.path = Span("stale");
  const int result = split_target(target, parts);
  FUZZ_CHECK(result == -1 || result == static_cast<int>(size));

  UrlParts again;
  FUZZ_CHECK(split_target(target, again) == result);

  const Span* const all[] = {&parts.scheme, &parts.user, &parts.password, &parts.host, &parts.port, &parts.path};
  for (const Span* part : all) FUZZ_CHECK(inside(*part, begin, end));
  if (result < 0) return 0;

  const Span* const all_again[] = {&again.scheme, &again.user,  &again.password,
                                   &again.host,   &again.port, &again.path};
  for (int i = 0; i < 6; ++i) {
    FUZZ_CHECK(all[i]->data() == all_again[i]->data() && all[i]->size() == all_again[i]->size());
  }

  if (!parts.path.empty()) {
    FUZZ_CHECK(parts.path.front() == '/');
    FUZZ_CHECK(parts.path.data() + parts.path.size() == end);
  }
  // A target that begins with '/' is all path.
  if (size > 0 && begin[0] == '/') FUZZ_CHECK(parts.path.data() == begin && parts.path.size() == size);

  std::vector<uint8_t> owner(size, 0);
  for (int i = 0; i < 6; ++i) {
    const Span part = *all[i];
    if (part.empty()) continue;
    for (std::size_t k = 0; k < part.size(); ++k) {
      const std::size_t at = static_cast<std::size_t>(part.data() - begin) + k;
      FUZZ_CHECK(owner[at] == 0);  // no byte belongs to two parts
      owner[at] = static_cast<uint8_t>(i + 1);
      if (all[i] != &parts.path) FUZZ_CHECK(!is_delimiter(part[k]));
    }
  }
  for (std::size_t at = 0; at < size; ++at) {
    if (owner[at] == 0) FUZZ_CHECK(is_delimiter(begin[at]));
  }
  // The parts come in the target in their own order.
  const char* previous = begin;
  for (const Span* part : all) {
    if (part->empty()) continue;
    FUZZ_CHECK(part->data() >= previous);
    previous = part->data() + part->size();
  }
  return 0;
}
