#include "rules/pattern_needs.h"

#include <algorithm>
#include <cstring>

#include "rules/required_literals.h"

namespace bastivo {

void summarise_subject(const char* subject, std::size_t length, SubjectBytes& out) {
  std::fill(std::begin(out.words), std::end(out.words), 0);
  uint64_t* present = out.words + SubjectBytes::kByteKeys / 64;
  const auto* bytes = reinterpret_cast<const unsigned char*>(subject);
  const auto add_pair = [&out](uint32_t first, uint32_t second) {
    const unsigned slot = byte_pair_slot_folded(first, second);
    out.words[slot >> 6] |= uint64_t{1} << (slot & 63);
  };
  // A long value's bytes are marked one byte each and packed into bits at
  // the end: setting their bits directly would chain every letter's update
  // of the one word that holds the letters through memory. A short one
  // sets them directly, cheaper than the packing.
  constexpr std::size_t kShort = 48;
  if (length < kShort) {
    uint32_t previous = 0;
    for (std::size_t i = 0; i < length; ++i) {
      present[bytes[i] >> 6] |= uint64_t{1} << (bytes[i] & 63);
      const uint32_t folded = ascii_lower(bytes[i]);
      if (i > 0) add_pair(previous, folded);
      previous = folded;
    }
  } else {
    alignas(8) unsigned char seen[256] = {};
    seen[bytes[0]] = 1;
    uint32_t previous = ascii_lower(bytes[0]);
    for (std::size_t i = 1; i < length; ++i) {
      seen[bytes[i]] = 1;
      const uint32_t folded = ascii_lower(bytes[i]);
      add_pair(previous, folded);
      previous = folded;
    }
    for (unsigned group = 0; group < 32; ++group) {
      uint64_t marks;
      std::memcpy(&marks, seen + 8 * group, sizeof marks);
      // Each byte is 0 or 1; the product gathers the eight of them, the
      // first byte's as the lowest bit, into the top byte.
      const uint64_t packed = (marks * 0x0102040810204080u) >> 56;
      present[group / 8] |= packed << (8 * (group % 8));
    }
  }
  // Folding the summary once makes every later test a plain lookup. 'A' to
  // 'Z' are bits 1 to 26 of the second word, 'a' to 'z' bits 33 to 58.
  constexpr uint64_t kLetters = uint64_t{0x3FFFFFF} << 1;
  const uint64_t letters = (present[1] & kLetters) | ((present[1] >> 32) & kLetters);
  present[1] |= letters | (letters << 32);
}

SubjectBytes subject_bytes(const char* subject, std::size_t length) {
  SubjectBytes out;
  summarise_subject(subject, length, out);
  return out;
}

namespace {

uint16_t pair_slot(const std::string& text, std::size_t i) {
  return static_cast<uint16_t>(
      byte_pair_slot(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1])));
}

uint16_t first_key(const std::string& text) {
  if (text.size() == 1) return static_cast<uint16_t>(SubjectBytes::kByteKeys + static_cast<unsigned char>(text[0]));
  return pair_slot(text, 0);
}

// Lays out clauses in strings, the clause with the fewest keys to look up
// first: any clause failing ends the test. A clause that would not fit the
// 16-bit offsets is left out, which only loses a requirement.
void lay_out(std::vector<LiteralClause> clauses, NeedStrings& strings) {
  const auto key_count = [](const LiteralClause& clause) {
    std::vector<uint16_t> keys;
    for (const std::string& text : clause) keys.push_back(first_key(text));
    std::sort(keys.begin(), keys.end());
    return std::unique(keys.begin(), keys.end()) - keys.begin();
  };
  std::stable_sort(clauses.begin(), clauses.end(), [&](const LiteralClause& a, const LiteralClause& b) {
    return key_count(a) < key_count(b);
  });
  for (LiteralClause& clause : clauses) {
    std::stable_sort(clause.begin(), clause.end(),
                     [](const std::string& a, const std::string& b) { return first_key(a) < first_key(b); });
    std::vector<uint16_t> keys;
    std::vector<std::size_t> group_begins;  // within strings_part
    std::vector<std::size_t> strings_part;
    for (std::size_t i = 0; i < clause.size(); ++i) {
      const std::string& text = clause[i];
      const uint16_t key = first_key(text);
      if (keys.empty() || keys.back() != key) {
        keys.push_back(key);
        group_begins.push_back(strings_part.size());
      }
      strings_part.push_back(text.size() > 2 ? text.size() - 2 : 0);
      for (std::size_t k = 1; k + 1 < text.size(); ++k) strings_part.push_back(pair_slot(text, k));
    }
    const std::size_t base = strings.size();
    const std::size_t groups_at = base + 2 + 2 * keys.size();
    const std::size_t end = groups_at + strings_part.size();
    if (end > UINT16_MAX) break;
    strings.push_back(static_cast<uint16_t>(end));
    strings.push_back(static_cast<uint16_t>(keys.size()));
    strings.insert(strings.end(), keys.begin(), keys.end());
    for (std::size_t g : group_begins) strings.push_back(static_cast<uint16_t>(groups_at + g));
    for (std::size_t unit : strings_part) strings.push_back(static_cast<uint16_t>(unit));
  }
}

}  // namespace

PatternNeeds pattern_needs(const pcre2_code* code, std::string_view source) {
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
  lay_out(required_literals(source), needs.strings);
  return needs;
}

}  // namespace bastivo
