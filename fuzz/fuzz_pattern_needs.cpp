// A pattern and a subject, split at the first NUL of the input: when the
// library matches the subject, what the pattern's needs say of the subject
// must not rule the match out. The needs are read from the pattern's source
// by our own reader, which must agree with the library's syntax on anything
// the fuzzer can write.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "rules/pattern.h"
#include "rules/pattern_needs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace bastivo;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos || split > 512) return 0;
  const std::string source(input.substr(0, split));
  const std::string subject(input.substr(split + 1));
  PatternCode code;
  MatchData extra;
  if (!pattern_compile(source.c_str(), code, extra)) return 0;
  const PatternNeeds needs = pattern_needs(code.get(), source);
  if (pattern_run(code.get(), extra.get(), subject.data(), subject.size()) < 0) return 0;
  const SubjectBytes bytes = subject_bytes(subject.data(), subject.size());
  FUZZ_CHECK(pattern_may_match(needs, code.get(), bytes, subject.size()));
  return 0;
}
