#include "rules/pattern_needs.h"

namespace bastivo {

SubjectBytes subject_bytes(const char* subject, std::size_t length) {
  SubjectBytes out;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned byte = static_cast<unsigned char>(subject[i]);
    out.bits[byte >> 6] |= uint64_t{1} << (byte & 63);
  }
  // Folding the summary once makes every later test a plain lookup. 'A' to
  // 'Z' are bits 1 to 26 of the second word, 'a' to 'z' bits 33 to 58.
  constexpr uint64_t kLetters = uint64_t{0x3FFFFFF} << 1;
  const uint64_t letters = (out.bits[1] & kLetters) | ((out.bits[1] >> 32) & kLetters);
  out.bits[1] |= letters | (letters << 32);
  return out;
}

PatternNeeds pattern_needs(const pcre2_code* code) {
  PatternNeeds needs;
  if (code == nullptr) return needs;
  uint32_t type = 0;
  uint32_t unit = 0;
  uint32_t min_length = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_MINLENGTH, &min_length) == 0) needs.min_length = min_length;
  needs.code = code;
  // A pattern that turns on UTF or Unicode properties ((*UTF), (*UCP)) folds
  // case beyond ASCII, where a byte no longer stands for a character: only
  // its length is used.
  uint32_t options = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_ALLOPTIONS, &options) != 0 || (options & (PCRE2_UTF | PCRE2_UCP)) != 0) {
    return needs;
  }
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &type) == 0 && type == 1 &&
      pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit) == 0 && unit < 256) {
    needs.first = static_cast<int16_t>(unit);
  }
  const uint8_t* map = nullptr;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &map) == 0 && map != nullptr) {
    needs.start_set = true;
    for (unsigned byte = 0; byte < 256; ++byte) {
      if ((map[byte >> 3] >> (byte & 7)) & 1) needs.start_bits[byte >> 6] |= uint64_t{1} << (byte & 63);
    }
  }
  if (pcre2_pattern_info(code, PCRE2_INFO_LASTCODETYPE, &type) == 0 && type == 1 &&
      pcre2_pattern_info(code, PCRE2_INFO_LASTCODEUNIT, &unit) == 0 && unit < 256) {
    needs.last = static_cast<int16_t>(unit);
  }
  return needs;
}

}  // namespace bastivo
