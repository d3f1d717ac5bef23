#include "rules/required_literals.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <optional>
#include <utility>

#include "base/ascii.h"

namespace bastivo {

namespace {

// Bounds that keep the reading small: beyond them a set is given up (which
// only ever loses a requirement).
constexpr std::size_t kMaxExact = 64;         // strings of an exact set
constexpr std::size_t kMaxExactLength = 32;   // bytes of each of them
constexpr std::size_t kMaxClause = 96;        // strings of a clause
constexpr std::size_t kMaxClauses = 4;        // clauses kept of an expression
constexpr std::size_t kMaxClassBytes = 8;     // a class larger is any byte
constexpr double kUselessWeight = 1.0;        // clauses nearly every target meets

char fold(unsigned char c) { return static_cast<char>(ascii_lower(c)); }

// What is known of one part of a pattern.
struct Info {
  // Set when every match of the part is one of these strings (folded); ""
  // among them when it can match the empty string.
  std::optional<std::vector<std::string>> exact;
  // Without exact: when set, every match begins with one of these strings.
  std::optional<std::vector<std::string>> starts;
  // Further requirements on the subject: from assertions inside the part,
  // and what its own parts required where exact could not be kept.
  std::vector<LiteralClause> clauses;
};

Info empty_match() {
  Info info;
  info.exact.emplace(1, std::string());
  return info;
}

Info one_of(std::vector<std::string> strings) {
  Info info;
  info.exact = std::move(strings);
  return info;
}

Info one_byte(unsigned char c) { return one_of({std::string(1, fold(c))}); }

// How likely an ordinary target holds one of a clause's strings: short
// strings and the signs every URL uses are nearly always there.
double literal_weight(const std::string& s) {
  if (s.size() >= 4) return 0.002;
  if (s.size() == 3) return 0.02;
  if (s.size() == 2) return 0.08;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (std::isalnum(c)) return 1.0;
  switch (c) {
    case '/': case '.': case '=': case '&': case '%': return 0.9;
    case '-': case '_': return 0.5;
    case '+': case ',': case ':': case '?': return 0.4;
    default: return 0.05;
  }
}

double clause_weight(const LiteralClause& clause) {
  double sum = 0;
  for (const std::string& s : clause) sum += literal_weight(s);
  return sum;
}

// The smallest clause equal to clause: a string that holds another of the
// clause adds nothing. None when the clause always holds (it has "") or is
// too large to be worth testing.
std::optional<LiteralClause> minimised(LiteralClause clause) {
  std::sort(clause.begin(), clause.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  clause.erase(std::unique(clause.begin(), clause.end()), clause.end());
  LiteralClause out;
  for (std::string& s : clause) {
    if (s.empty()) return std::nullopt;
    const bool covered =
        std::any_of(out.begin(), out.end(), [&](const std::string& k) { return s.find(k) != std::string::npos; });
    if (!covered) out.push_back(std::move(s));
  }
  if (out.size() > kMaxClause) return std::nullopt;
  return out;
}

// Whether every subject meeting a meets b: each string of a holds one of b.
bool implies(const LiteralClause& a, const LiteralClause& b) {
  return std::all_of(a.begin(), a.end(), [&](const std::string& s) {
    return std::any_of(b.begin(), b.end(), [&](const std::string& t) { return s.find(t) != std::string::npos; });
  });
}

// Keeps the most selective few clauses, none that another already implies.
void prune(std::vector<LiteralClause>& clauses) {
  std::stable_sort(clauses.begin(), clauses.end(), [](const LiteralClause& a, const LiteralClause& b) {
    return clause_weight(a) < clause_weight(b);
  });
  // An equal clause implies this one too: only the first of equals is kept.
  std::vector<LiteralClause> kept;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    bool redundant = false;
    for (std::size_t j = 0; j < clauses.size() && !redundant; ++j) {
      redundant = j != i && implies(clauses[j], clauses[i]) && (!implies(clauses[i], clauses[j]) || j < i);
    }
    if (!redundant) kept.push_back(clauses[i]);
    if (kept.size() == kMaxClauses) break;
  }
  clauses = std::move(kept);
}

// Everything a match of the part requires of its subject.
std::vector<LiteralClause> requirements(const Info& info) {
  std::vector<LiteralClause> out = info.clauses;
  if (info.exact) {
    if (std::optional<LiteralClause> c = minimised(*info.exact)) out.push_back(std::move(*c));
  }
  prune(out);
  return out;
}

// What every one of several alternatives requires: a clause made of one
// clause of each.
std::vector<LiteralClause> either(const std::vector<LiteralClause>& a, const std::vector<LiteralClause>& b) {
  std::vector<LiteralClause> out;
  for (const LiteralClause& x : a) {
    for (const LiteralClause& y : b) {
      LiteralClause joined = x;
      joined.insert(joined.end(), y.begin(), y.end());
      if (std::optional<LiteralClause> c = minimised(std::move(joined))) out.push_back(std::move(*c));
    }
  }
  prune(out);
  return out;
}

std::optional<std::vector<std::string>> product(const std::vector<std::string>& a,
                                                const std::vector<std::string>& b) {
  if (a.size() * b.size() > kMaxExact) return std::nullopt;
  std::vector<std::string> out;
  for (const std::string& x : a) {
    for (const std::string& y : b) {
      if (x.size() + y.size() > kMaxExactLength) return std::nullopt;
      out.push_back(x + y);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A recursive reader of the pattern's syntax (the library's, without
// options: no extended mode unless the pattern turns it on, which ends the
// reading).
class Reader {
 public:
  explicit Reader(std::string_view source) : s_(source) {}

  std::vector<LiteralClause> read() {
    Info info = alternation();
    if (failed_ || pos_ != s_.size()) return {};
    std::vector<LiteralClause> out = requirements(info);
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const LiteralClause& c) { return clause_weight(c) >= kUselessWeight; }),
              out.end());
    return out;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  Info fail() {
    failed_ = true;
    return {};
  }

  // Blanks and #-comments, which extended mode ignores between items. The
  // library's blanks are the pattern white space of Unicode, which in a
  // pattern of bytes includes NEL (0x85).
  void skip_blanks() {
    if (!extended_ || quoted_) return;
    while (!at_end()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
          static_cast<unsigned char>(c) == 0x85) {
        ++pos_;
      } else if (c == '#') {
        const std::size_t eol = s_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? s_.size() : eol + 1;
      } else {
        break;
      }
    }
  }

  // What every match begins with, when known.
  static const std::optional<std::vector<std::string>>& beginning(const Info& info) {
    return info.exact ? info.exact : info.starts;
  }

  // Branches up to a ')' or the end.
  Info alternation() {
    Info first = sequence();
    if (peek() != '|' || failed_) return first;
    std::optional<std::vector<std::string>> exact = first.exact;
    std::optional<std::vector<std::string>> starts = beginning(first);
    // Each branch's requirements, its exact set's among them: a match of the
    // whole meets one branch's, so meets every clause made of one of each.
    std::vector<LiteralClause> all = requirements(first);
    bool any_side = !first.clauses.empty();
    while (!failed_ && !at_end() && peek() == '|') {
      ++pos_;
      Info next = sequence();
      if (exact && next.exact && exact->size() + next.exact->size() <= kMaxExact) {
        exact->insert(exact->end(), next.exact->begin(), next.exact->end());
      } else {
        exact.reset();
      }
      const std::optional<std::vector<std::string>>& next_starts = beginning(next);
      if (starts && next_starts && starts->size() + next_starts->size() <= kMaxExact) {
        starts->insert(starts->end(), next_starts->begin(), next_starts->end());
      } else {
        starts.reset();
      }
      all = either(all, requirements(next));
      any_side = any_side || !next.clauses.empty();
    }
    Info out;
    if (exact) {
      std::sort(exact->begin(), exact->end());
      exact->erase(std::unique(exact->begin(), exact->end()), exact->end());
      out.exact = std::move(exact);
      // Without assertions in any branch the exact set says all there is.
      if (any_side) out.clauses = std::move(all);
    } else {
      out.starts = std::move(starts);
      out.clauses = std::move(all);
    }
    return out;
  }

  // Atoms one after another. A run of exact atoms is multiplied out while it
  // stays small; each run that cannot grow becomes a clause of its own, and
  // an atom whose matches begin with known strings ends a run with them.
  Info sequence() {
    std::vector<std::string> run(1, std::string());
    bool has_run = true;
    bool whole_exact = true;
    std::vector<std::string> leading;  // the run the sequence begins with
    std::vector<LiteralClause> clauses;
    auto flush = [&] {
      if (has_run) {
        if (whole_exact) leading = run;
        if (std::optional<LiteralClause> c = minimised(run)) clauses.push_back(std::move(*c));
      }
      run.clear();
      has_run = false;
      whole_exact = false;
    };
    skip_blanks();
    while (!failed_ && !at_end() && (quoted_ || (peek() != '|' && peek() != ')'))) {
      Info atom = quantified(this->atom());
      if (failed_) break;
      clauses.insert(clauses.end(), atom.clauses.begin(), atom.clauses.end());
      if (atom.exact) {
        std::optional<std::vector<std::string>> grown;
        if (has_run) grown = product(run, *atom.exact);
        if (grown) {
          run = std::move(*grown);
        } else {
          flush();
          run = std::move(*atom.exact);
          has_run = true;
        }
      } else {
        if (has_run && atom.starts) {
          if (std::optional<std::vector<std::string>> grown = product(run, *atom.starts)) run = std::move(*grown);
        }
        flush();
      }
      prune(clauses);
      skip_blanks();
    }
    Info out;
    if (whole_exact) {
      out.exact = std::move(run);
    } else {
      flush();
      if (!leading.empty() &&
          std::none_of(leading.begin(), leading.end(), [](const std::string& x) { return x.empty(); })) {
        out.starts = std::move(leading);
      }
    }
    out.clauses = std::move(clauses);
    prune(out.clauses);
    return out;
  }

  // Reads a count of a {n,m} quantifier.
  bool number(std::size_t& value) {
    if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
    value = 0;
    while (std::isdigit(static_cast<unsigned char>(peek()))) {
      value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(peek() - '0'), 100000);
      ++pos_;
    }
    return true;
  }

  // A {...} at pos_: true with the bounds when it is a quantifier; false
  // with pos_ unmoved when the library takes it for text. Forms whose reading
  // differs between library versions ({,m}, blanks) end the reading.
  bool brace_quantifier(std::size_t& min, std::size_t& max) {
    const std::size_t start = pos_;
    std::size_t close = s_.find('}', start);
    if (close != std::string_view::npos) {
      const std::string_view inside = s_.substr(start + 1, close - start - 1);
      const bool digits_only = !inside.empty() && inside.find_first_not_of("0123456789, ") == std::string_view::npos;
      if (digits_only && (inside.find(' ') != std::string_view::npos || inside[0] == ',')) {
        fail();
        return false;
      }
    }
    ++pos_;
    if (!number(min)) {
      pos_ = start;
      return false;
    }
    max = min;
    if (peek() == ',') {
      ++pos_;
      max = SIZE_MAX;
      if (std::isdigit(static_cast<unsigned char>(peek()))) number(max);
    }
    if (peek() != '}') {
      pos_ = start;
      return false;
    }
    ++pos_;
    return true;
  }

  Info quantified(Info atom) {
    if (failed_ || quoted_) return atom;
    skip_blanks();
    if (at_end()) return atom;
    std::size_t min = 1;
    std::size_t max = 1;
    const char c = peek();
    // After a comment, an option setting or \\Q...\\E the library applies a
    // quantifier to what came before them, which the runs here have already
    // taken as it was.
    if (non_item_ && (c == '*' || c == '+' || c == '?' || c == '{')) return fail();
    if (c == '*') {
      min = 0, max = SIZE_MAX;
      ++pos_;
    } else if (c == '+') {
      min = 1, max = SIZE_MAX;
      ++pos_;
    } else if (c == '?') {
      min = 0, max = 1;
      ++pos_;
    } else if (c == '{') {
      if (!brace_quantifier(min, max)) return failed_ ? Info{} : atom;
    } else {
      return atom;
    }
    skip_blanks();
    if (peek() == '+' || peek() == '?') ++pos_;  // possessive or lazy
    skip_blanks();
    // A quantifier on a quantifier is not the library's syntax; nothing is
    // guessed.
    if (peek() == '*' || peek() == '+' || peek() == '?') return fail();
    if (max == 0) return empty_match();
    if (min == 0) {
      if (max == 1 && atom.exact) {
        Info out = one_of(*atom.exact);
        out.exact->push_back(std::string());
        return out;
      }
      return {};
    }
    if (min == 1 && max == 1) return atom;
    // At least once: every match begins as the atom's do.
    Info out;
    out.starts = beginning(atom);
    out.clauses = requirements(atom);
    return out;
  }

  Info atom() {
    non_item_ = false;
    if (quoted_) {
      if (peek() == '\\' && peek(1) == 'E') {
        pos_ += 2;
        quoted_ = false;
        non_item_ = true;
        return empty_match();
      }
      return one_byte(static_cast<unsigned char>(s_[pos_++]));
    }
    const char c = s_[pos_++];
    switch (c) {
      case '(': return group();
      case '[': return char_class();
      case '\\': return escape();
      case '.': return {};
      case '^': case '$': return empty_match();
      case '*': case '+': case '?': return fail();
      case '{': {
        --pos_;
        std::size_t min = 0;
        std::size_t max = 0;
        if (brace_quantifier(min, max) || failed_) return fail();
        ++pos_;
        return one_byte('{');
      }
      default: return one_byte(static_cast<unsigned char>(c));
    }
  }

  // Skips to just past the first close at or after pos_; false when there is
  // none.
  bool skip_past(char close) {
    const std::size_t at = s_.find(close, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + 1;
    return true;
  }

  // Skips a group's name and the close after it; false when what follows is
  // not a name (the (?<* of a non-atomic assertion, say).
  bool skip_name(char close) {
    std::size_t i = pos_;
    while (i < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i])) || s_[i] == '_')) ++i;
    if (i == pos_ || i >= s_.size() || s_[i] != close) return false;
    pos_ = i + 1;
    return true;
  }

  Info group_body(bool assertion, bool positive) {
    ++depth_;
    Info inside = alternation();
    --depth_;
    if (failed_ || peek() != ')') return fail();
    ++pos_;
    non_item_ = false;
    if (!assertion) return inside;
    Info out = empty_match();
    if (positive) out.clauses = requirements(inside);
    return out;
  }

  Info group() {
    if (peek() == '*') return fail();  // verbs and the spelled-out group kinds
    if (peek() != '?') return group_body(false, false);
    ++pos_;
    const char k = peek();
    switch (k) {
      case '#':
        if (!skip_past(')')) return fail();
        non_item_ = true;
        return empty_match();
      case ':': case '|': case '>':
        ++pos_;
        return group_body(false, false);
      case '=': case '!':
        ++pos_;
        return group_body(true, k == '=');
      case '<':
        if (peek(1) == '=' || peek(1) == '!') {
          pos_ += 2;
          return group_body(true, s_[pos_ - 1] == '=');
        }
        ++pos_;
        if (!skip_name('>')) return fail();
        return group_body(false, false);
      case '\'':
        ++pos_;
        if (!skip_name('\'')) return fail();
        return group_body(false, false);
      case 'P':
        if (peek(1) == '=' || peek(1) == '>') return reference();  // (?P=name), (?P>name)
        if (peek(1) != '<') return fail();
        pos_ += 2;
        if (!skip_name('>')) return fail();
        return group_body(false, false);
      case 'R': case '&': case '+':
        return reference();
      case '(':
        ++pos_;
        return conditional();
      default:
        if (std::isdigit(static_cast<unsigned char>(k)) ||
            (k == '-' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
          return reference();
        }
        break;
    }
    // Option letters, alone or opening a group.
    const bool at_start = pos_ == 2;
    bool unset = false;
    bool turns_extended = false;
    while (!at_end()) {
      const char f = peek();
      if (f == ')' || f == ':') break;
      if (f == '-') {
        unset = true;
      } else if (f == '^') {
        unset = false;
      } else if (f == 'x') {
        // Extended mode is read only when the pattern begins by turning it
        // on for the whole of itself.
        if (unset || !at_start || depth_ != 0 || turns_extended) return fail();
        turns_extended = true;
      } else if (std::string_view("imnsJU").find(f) == std::string_view::npos) {
        return fail();  // recursion, conditionals, callouts and the rest
      }
      ++pos_;
    }
    if (at_end()) return fail();
    if (s_[pos_++] == ')') {
      if (turns_extended) extended_ = true;
      non_item_ = true;
      return empty_match();
    }
    if (turns_extended) return fail();
    return group_body(false, false);
  }

  // A back reference or a call of a group by name or number: it matches
  // what that group matches, which is not followed here.
  Info reference() {
    if (!skip_past(')')) return fail();
    return {};
  }

  // (?(condition)yes|no): either branch may be taken, or (DEFINE) none.
  Info conditional() {
    const bool define = s_.substr(pos_, 7) == "DEFINE)";
    if (peek() == '?' || peek() == '*') {
      ++depth_;
      (void)group();  // an assertion; what it requires holds on one branch only
      --depth_;
      if (failed_) return {};
    } else if (!skip_past(')')) {
      return fail();
    }
    ++depth_;
    (void)alternation();
    --depth_;
    if (failed_ || peek() != ')') return fail();
    ++pos_;
    non_item_ = false;
    return define ? empty_match() : Info{};
  }

  // Reads the hex or octal digits of an escape's code, at most max digits.
  static bool digit_of(char c, int base, unsigned& value) {
    const int d = hex_value(static_cast<unsigned char>(c));
    if (d < 0 || d >= base) return false;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    return true;
  }

  // \x: two hex digits at most (none is a NUL), or {...}. Returns the code
  // or -1 when it is not one byte.
  int hex_escape() {
    unsigned value = 0;
    if (peek() == '{') {
      ++pos_;
      std::size_t n = 0;
      while (!at_end() && peek() != '}') {
        if (!digit_of(peek(), 16, value) || ++n > 8) return -2;
        ++pos_;
      }
      if (at_end() || n == 0) return -2;
      ++pos_;
      return value <= 0xff ? static_cast<int>(value) : -1;
    }
    for (int n = 0; n < 2 && !at_end() && digit_of(peek(), 16, value); ++n) ++pos_;
    return static_cast<int>(value);
  }

  // The escapes both inside and outside a class that stand for one byte.
  static int simple_escape(char c) {
    switch (c) {
      case 'a': return 0x07;
      case 'e': return 0x1b;
      case 'f': return 0x0c;
      case 'n': return 0x0a;
      case 'r': return 0x0d;
      case 't': return 0x09;
      default: return -1;
    }
  }

  // Skips the {...} or single letter naming a property.
  bool skip_property() {
    if (peek() == '{') return skip_past('}');
    if (at_end()) return false;
    ++pos_;
    return true;
  }

  Info escape() {
    if (at_end()) return fail();
    const char c = s_[pos_++];
    if (const int byte = simple_escape(c); byte >= 0) return one_byte(static_cast<unsigned char>(byte));
    switch (c) {
      case 'Q': case 'E':
        quoted_ = c == 'Q';
        non_item_ = true;
        return empty_match();
      case 'b': case 'B': case 'A': case 'z': case 'Z': case 'G': case 'K': return empty_match();
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S': case 'h': case 'H': case 'v': case 'V':
      case 'R': case 'X': case 'C':
        return {};
      case 'N':
        if (peek() == '{') return fail();
        return {};
      case 'p': case 'P':
        if (!skip_property()) return fail();
        return {};
      case 'x': {
        const int byte = hex_escape();
        if (byte == -2) return fail();
        if (byte < 0) return {};
        return one_byte(static_cast<unsigned char>(byte));
      }
      case 'o':
        if (peek() != '{' || !skip_past('}')) return fail();
        return {};
      case 'c':
        if (at_end()) return fail();
        ++pos_;
        return {};
      case 'g':
        if (peek() == '{') {
          if (!skip_past('}')) return fail();
        } else if (peek() == '<') {
          if (!skip_past('>')) return fail();
        } else if (peek() == '\'') {
          ++pos_;
          if (!skip_past('\'')) return fail();
        } else {
          if (peek() == '+' || peek() == '-') ++pos_;
          while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
        }
        return {};
      case 'k': {
        const char open = peek();
        const char close = open == '<' ? '>' : open == '{' ? '}' : open == '\'' ? '\'' : '\0';
        if (close == '\0') return fail();
        ++pos_;
        if (!skip_past(close)) return fail();
        return {};
      }
      default: break;
    }
    if (c == '0') {
      unsigned value = 0;
      for (int n = 0; n < 2 && digit_of(peek(), 8, value); ++n) ++pos_;
      return one_byte(static_cast<unsigned char>(value));
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // A back reference or an octal code, as the library decides.
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
      return {};
    }
    if (std::isalnum(static_cast<unsigned char>(c))) return fail();
    return one_byte(static_cast<unsigned char>(c));
  }

  // With pos_ at the ':' after a '[' inside a class: the end of a POSIX
  // class name ("[:alpha:]") when that is what follows, as the library
  // decides it (a ']' or another "[:" first means it is not one), else npos.
  std::size_t posix_class_end() const {
    for (std::size_t i = pos_ + 1; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '\\' && i + 1 < s_.size() && (s_[i + 1] == ']' || s_[i + 1] == '\\')) {
        ++i;
      } else if ((c == '[' && i + 1 < s_.size() && s_[i + 1] == ':') || c == ']') {
        return std::string_view::npos;
      } else if (c == ':' && i + 1 < s_.size() && s_[i + 1] == ']') {
        return i + 2;
      }
    }
    return std::string_view::npos;
  }

  // One member of a class at pos_: its byte, -1 for a member that is not one
  // byte (\d, a property, a POSIX name), failing for what is not read.
  int class_member() {
    const char c = s_[pos_++];
    if (c == '[' && peek() == ':') {
      if (const std::size_t end = posix_class_end(); end != std::string_view::npos) {
        pos_ = end;
        return -1;
      }
      return '[';  // not a class name: the bracket is a member
    }
    if (c == '[' && (peek() == '.' || peek() == '=')) return fail(), -1;
    if (c != '\\') return static_cast<unsigned char>(c);
    if (at_end()) return fail(), -1;
    const char e = s_[pos_++];
    if (const int byte = simple_escape(e); byte >= 0) return byte;
    switch (e) {
      case 'b': return 0x08;
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S': case 'h': case 'H': case 'v': case 'V':
        return -1;
      case 'p': case 'P':
        if (!skip_property()) fail();
        return -1;
      case 'x': {
        const int byte = hex_escape();
        if (byte == -2) fail();
        return byte < 0 ? -1 : byte;
      }
      default: break;
    }
    if (e == '0') {
      unsigned value = 0;
      for (int n = 0; n < 2 && digit_of(peek(), 8, value); ++n) ++pos_;
      return static_cast<int>(value);
    }
    if (std::isalnum(static_cast<unsigned char>(e))) return fail(), -1;  // \Q, \E, \N, octal...
    return static_cast<unsigned char>(e);
  }

  Info char_class() {
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    std::bitset<256> members;
    bool any_byte = false;
    bool first = true;
    while (!failed_) {
      if (at_end()) return fail();
      if (peek() == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      const int lo = class_member();
      if (failed_) break;
      if (peek() == '-' && peek(1) != ']' && pos_ + 1 < s_.size()) {
        ++pos_;
        const int hi = class_member();
        if (failed_) break;
        if (lo < 0 || hi < 0 || hi < lo) {
          any_byte = true;
          continue;
        }
        for (int b = lo; b <= hi; ++b) members.set(static_cast<unsigned char>(fold(static_cast<unsigned char>(b))));
        continue;
      }
      if (lo < 0) {
        any_byte = true;
      } else {
        members.set(static_cast<unsigned char>(fold(static_cast<unsigned char>(lo))));
      }
    }
    if (failed_) return {};
    if (negated || any_byte || members.count() > kMaxClassBytes || members.none()) return {};
    std::vector<std::string> bytes;
    for (unsigned b = 0; b < 256; ++b) {
      if (members.test(b)) bytes.emplace_back(1, static_cast<char>(b));
    }
    return one_of(std::move(bytes));
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  bool quoted_ = false;   // inside \Q...\E
  bool extended_ = false;  // blanks and #-comments between items are ignored
  int depth_ = 0;          // groups open
  bool non_item_ = false;  // the last atom read was no item a quantifier can take
};

}  // namespace

std::vector<LiteralClause> required_literals(std::string_view source) { return Reader(source).read(); }

}  // namespace bastivo
