// Compiled regular expressions (PCRE2, 8-bit code units).
//
// A pattern is compiled once, when its rule or value test is made, with no
// options and the default character tables, then JIT-compiled where the
// platform has a JIT. The compiled code and a match data block with room for
// the whole match only are owned by whoever made them; matching never
// allocates.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstddef>
#include <memory>
#include <string>

namespace bastivo {

struct PatternCodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using PatternCode = std::unique_ptr<pcre2_code, PatternCodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// Compiles source (NUL-terminated) with no options and JIT-compiles it when
// possible; makes the one-pair match data block. Returns false, leaving both
// out-values empty, when the source does not compile.
// With error given, a source that does not compile leaves there the
// compiler's message and where it stopped: "<message> at offset <n>".
bool pattern_compile(const char* source, PatternCode& code, MatchData& extra, std::string* error = nullptr);

// Runs code over the first length bytes of subject (not NUL-terminated).
// Returns the library's result: 0 or more is a match, PCRE2_ERROR_NOMATCH no
// match, any other negative value a matching error. Prints nothing.
int pattern_run(const pcre2_code* code, pcre2_match_data* extra, const char* subject,
                std::size_t length);

}  // namespace bastivo
