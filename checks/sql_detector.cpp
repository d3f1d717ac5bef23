#include "checks/sql_detector.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "base/ascii.h"

namespace bastivo {

namespace {

using Byte = unsigned char;

// ---------------------------------------------------------------------------
// Words

// The keywords the parser branches on; the rest of a class shares an id.
enum class Kw : uint8_t {
  none,  // an identifier
  and_, or_, xor_, not_,
  is, in, like, between, escape, collate, postfix_null, sounds, similar, member,
  arith,  // DIV, MOD
  constant,  // NULL, TRUE, FALSE, UNKNOWN, DEFAULT
  niladic,   // CURRENT_USER and the other functions called without parentheses
  set_op,    // UNION, INTERSECT, EXCEPT, MINUS
  select,
  statement,  // a statement's first word
  order, group, by, having, limit, offset, procedure, into, for_, as, direction, from,
  all, distinct, top,
  case_, end,
  exists,
  typed,  // DATE, TIME, TIMESTAMP, INTERVAL before a string
  waitfor,
  set,
};

struct Keyword {
  std::string_view name;
  Kw kw;
};

// A table sorted by name, for binary search.
template <class Entry, std::size_t N>
constexpr std::array<Entry, N> by_name(std::array<Entry, N> table) {
  std::sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return table;
}

// Lower case.
constexpr auto kKeywords = by_name(std::to_array<Keyword>({
      {"all", Kw::all},           {"alter", Kw::statement},     {"and", Kw::and_},
      {"any", Kw::all},           {"as", Kw::as},               {"asc", Kw::direction},
      {"begin", Kw::statement},   {"between", Kw::between},     {"binary", Kw::typed},
      {"by", Kw::by},             {"call", Kw::statement},      {"case", Kw::case_},
      {"collate", Kw::collate},   {"copy", Kw::statement},      {"create", Kw::statement},
      {"current_date", Kw::niladic}, {"current_role", Kw::niladic}, {"current_schema", Kw::niladic},
      {"current_time", Kw::niladic}, {"current_timestamp", Kw::niladic}, {"current_user", Kw::niladic},
      {"date", Kw::typed},        {"dbcc", Kw::statement},      {"declare", Kw::statement},
      {"default", Kw::constant},  {"delete", Kw::statement},    {"desc", Kw::direction},
      {"describe", Kw::statement}, {"distinct", Kw::distinct},  {"div", Kw::arith},
      {"do", Kw::statement},      {"drop", Kw::statement},      {"end", Kw::end},
      {"escape", Kw::escape},     {"except", Kw::set_op},       {"exec", Kw::statement},
      {"execute", Kw::statement}, {"exists", Kw::exists},       {"false", Kw::constant},
      {"for", Kw::for_},          {"glob", Kw::like},           {"grant", Kw::statement},
      {"group", Kw::group},       {"handler", Kw::statement},   {"having", Kw::having},
      {"ilike", Kw::like},        {"in", Kw::in},               {"insert", Kw::statement},
      {"intersect", Kw::set_op},  {"interval", Kw::typed},      {"into", Kw::into},
      {"is", Kw::is},             {"isnull", Kw::postfix_null}, {"kill", Kw::statement},
      {"like", Kw::like},         {"limit", Kw::limit},         {"load", Kw::statement},
      {"localtime", Kw::niladic}, {"localtimestamp", Kw::niladic}, {"lock", Kw::statement},
      {"match", Kw::like},        {"member", Kw::member},       {"merge", Kw::statement},
      {"minus", Kw::set_op},      {"mod", Kw::arith},           {"not", Kw::not_},
      {"notnull", Kw::postfix_null}, {"null", Kw::constant},    {"offset", Kw::offset},
      {"or", Kw::or_},            {"order", Kw::order},         {"prepare", Kw::statement},
      {"procedure", Kw::procedure}, {"regexp", Kw::like},       {"rename", Kw::statement},
      {"replace", Kw::statement}, {"revoke", Kw::statement},    {"rlike", Kw::like},
      {"select", Kw::select},     {"session_user", Kw::niladic}, {"set", Kw::set},
      {"show", Kw::statement},    {"shutdown", Kw::statement},  {"similar", Kw::similar},
      {"some", Kw::all},          {"sounds", Kw::sounds},       {"sysdate", Kw::niladic},
      {"system_user", Kw::niladic}, {"time", Kw::typed},        {"timestamp", Kw::typed},
      {"top", Kw::top},           {"true", Kw::constant},       {"truncate", Kw::statement},
      {"union", Kw::set_op},      {"unknown", Kw::constant},    {"update", Kw::statement},
      {"use", Kw::statement},     {"waitfor", Kw::waitfor},     {"xor", Kw::xor_},
      {"from", Kw::from},
}));

// What calling a function by this name says.
enum class Call : uint8_t {
  unknown,  // a name the parser does not know: an application's own function, or prose
  known,    // a built-in function of some dialect
  probe,    // one that only an attack calls from a query: it waits, fails on purpose, reads or
            // writes files, runs commands or reaches the network
  probe_pair,  // the same, taking two arguments or more
};

struct Function {
  std::string_view name;
  Call call;
};

constexpr Call K = Call::known;
constexpr Call P = Call::probe;
constexpr Call P2 = Call::probe_pair;

constexpr auto kFunctions = by_name(std::to_array<Function>({
      {"abs", K}, {"acos", K}, {"adddate", K}, {"aes_decrypt", K}, {"aes_encrypt", K}, {"array_agg", K},
      {"array_to_string", K}, {"ascii", K}, {"asin", K}, {"atan", K}, {"atan2", K}, {"avg", K},
      {"benchmark", P2}, {"bin", K}, {"bit_and", K}, {"bit_count", K}, {"bit_length", K}, {"bit_or", K},
      {"bit_xor", K}, {"cast", K}, {"ceil", K}, {"ceiling", K}, {"char", K}, {"char_length", K},
      {"character_length", K}, {"charindex", K}, {"checksum", K}, {"chr", K}, {"coalesce", K},
      {"col_name", K}, {"collation", K}, {"compress", K}, {"concat", K}, {"concat_ws", K},
      {"connection_id", K}, {"conv", K}, {"convert", K}, {"cos", K}, {"cot", K}, {"count", K},
      {"crc32", K}, {"ctxsys.drithsx.sn", P}, {"curdate", K}, {"current_database", K},
      {"current_schema", K}, {"current_setting", K}, {"current_user", K}, {"curtime", K}, {"database", K},
      {"date_format", K}, {"datediff", K}, {"db_name", K}, {"dblink", P}, {"dblink_connect", P},
      {"dbms_lock.sleep", P}, {"dbms_pipe.receive_message", P}, {"dbms_session.sleep", P},
      {"dbms_utility.sqlid_to_sqlhash", P}, {"dbms_xmlgen.getxml", P}, {"decode", K}, {"degrees", K},
      {"difference", K}, {"elt", K}, {"encode", K}, {"encrypt", K}, {"exp", K}, {"export_set", K},
      {"extract", K}, {"extractvalue", P2}, {"field", K}, {"file_name", K}, {"find_in_set", K},
      {"floor", K}, {"format", K}, {"found_rows", K}, {"from_base64", K}, {"from_unixtime", K},
      {"generate_series", K}, {"geometrycollection", P}, {"get_lock", P2}, {"glob", K},
      {"greatest", K}, {"group_concat", K}, {"gtid_subset", P2}, {"has_dbaccess", K}, {"hashbytes", K},
      {"hex", K}, {"host_name", K}, {"httpuritype", P}, {"if", K}, {"ifnull", K}, {"iif", K},
      {"inet_aton", K}, {"inet_ntoa", K}, {"initcap", K}, {"insert", K}, {"instr", K},
      {"is_srvrolemember", K}, {"isnull", K}, {"json_array", K}, {"json_arrayagg", K},
      {"json_extract", K}, {"json_keys", K}, {"json_object", K}, {"json_objectagg", K},
      {"json_value", K}, {"last_insert_id", K}, {"lcase", K}, {"least", K}, {"left", K}, {"len", K},
      {"length", K}, {"like", K}, {"linestring", P}, {"listagg", K}, {"ln", K}, {"lo_export", P},
      {"lo_import", P}, {"load_extension", P}, {"load_file", P}, {"locate", K}, {"log", K}, {"log10", K},
      {"log2", K}, {"lower", K}, {"lpad", K}, {"ltrim", K}, {"make_set", K}, {"master_pos_wait", P2},
      {"max", K}, {"md5", K}, {"mid", K}, {"min", K}, {"mod", K}, {"multilinestring", P},
      {"multipoint", P}, {"multipolygon", P}, {"name_const", P2}, {"now", K}, {"nullif", K}, {"nvl", K},
      {"nvl2", K}, {"object_id", K}, {"object_name", K}, {"oct", K}, {"octet_length", K},
      {"old_password", K}, {"openquery", P}, {"opendatasource", P}, {"openrowset", P}, {"ord", K},
      {"password", K}, {"patindex", K}, {"pg_ls_dir", P}, {"pg_read_binary_file", P},
      {"pg_read_file", P}, {"pg_sleep", P}, {"pg_sleep_for", P}, {"pg_sleep_until", P}, {"pi", K},
      {"polygon", P}, {"position", K}, {"pow", K}, {"power", K}, {"query_to_xml", P}, {"quote", K},
      {"quotename", K}, {"radians", K}, {"rand", K}, {"random", K}, {"randomblob", P}, {"rank", K},
      {"rawtohex", K}, {"regexp_like", K}, {"regexp_replace", K}, {"regexp_substr", K},
      {"release_lock", K}, {"repeat", K}, {"replace", K}, {"replicate", K}, {"reverse", K}, {"right", K},
      {"round", K}, {"row", K}, {"row_count", K}, {"row_number", K}, {"rpad", K}, {"rtrim", K},
      {"schema", K}, {"schema_name", K}, {"sha", K}, {"sha1", K}, {"sha2", K}, {"sign", K}, {"sin", K},
      {"sleep", P}, {"soundex", K}, {"space", K}, {"sqlite_version", K}, {"sqrt", K},
      {"st_latfromgeohash", P}, {"st_longfromgeohash", P}, {"st_pointfromgeohash", P}, {"std", K},
      {"stddev", K}, {"str", K}, {"strcmp", K}, {"string_agg", K}, {"stuff", K}, {"subdate", K},
      {"substr", K}, {"substring", K}, {"substring_index", K}, {"sum", K}, {"suser_name", K},
      {"suser_sname", K}, {"sys_context", K}, {"sys_eval", P}, {"sys_exec", P}, {"sysdate", K},
      {"system_user", K}, {"tan", K}, {"to_base64", K}, {"to_char", K}, {"to_number", K},
      {"translate", K}, {"trim", K}, {"typeof", K}, {"ucase", K}, {"uncompress", K}, {"unhex", K},
      {"unicode", K}, {"updatexml", P2}, {"upper", K}, {"user", K}, {"user_name", K},
      {"utl_http.request", P}, {"utl_inaddr.get_host_address", P}, {"utl_inaddr.get_host_name", P},
      {"uuid", K}, {"values", K}, {"variance", K}, {"version", K}, {"weight_string", K},
      {"xmlagg", K}, {"xmltype", P}, {"xp_cmdshell", P}, {"xp_dirtree", P}, {"xp_fileexist", P},
      {"xp_regread", P}, {"year", K}, {"zeroblob", K},
}));

// The longest word looked up; longer ones are plain identifiers.
constexpr std::size_t kWordMax = 48;

// Writes text in lower case into out (room for kWordMax bytes); false when
// it does not fit.
bool lower_word(Span text, char* out, std::size_t& length) {
  if (text.size() > kWordMax) return false;
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(ascii_lower(static_cast<Byte>(text[i])));
  length = text.size();
  return true;
}

Kw keyword_of(Span text) {
  char lower[kWordMax];
  std::size_t n = 0;
  if (!lower_word(text, lower, n)) return Kw::none;
  const Span word(lower, n);
  const auto* found = std::lower_bound(kKeywords.begin(), kKeywords.end(), word,
                                       [](const Keyword& k, Span w) { return k.name < w; });
  return found != kKeywords.end() && found->name == word ? found->kw : Kw::none;
}

Call function_of(Span lower_name) {
  const auto* found = std::lower_bound(kFunctions.begin(), kFunctions.end(), lower_name,
                                       [](const Function& f, Span w) { return f.name < w; });
  if (found != kFunctions.end() && found->name == lower_name) return found->call;
  // SQL Server's extended and system procedures run commands, read the
  // registry and the file system.
  if (lower_name.starts_with("xp_") || lower_name.starts_with("sp_oa")) return Call::probe;
  return Call::unknown;
}

// ---------------------------------------------------------------------------
// Lexer

enum class Tok : uint8_t {
  end,
  cut,  // a comment that runs to the end of the value: the rest of the query is cut off
  number,
  string,
  word,
  quoted_name,
  variable,
  system_variable,
  compare,
  arith,
  or_op,   // ||: OR in MySQL, concatenation elsewhere
  and_op,  // &&
  bang,    // !
  tilde,   // ~: bitwise NOT before an operand, a regular expression match after one
  assign,  // :=
  cast,    // ::
  lparen,
  rparen,
  comma,
  semicolon,
  dot,
  other,
};

struct Token {
  Tok kind = Tok::end;
  Kw kw = Kw::none;
  // A number spelling that MySQL reads as nothing (1.e, 1e) stood right
  // before this token: it joins what is on its two sides.
  bool noise_before = false;
  // Blanks (not comments) stood right before it.
  bool spaced = false;
  // A cut whose comment sign is followed by a letter or digit at once
  // (#fff, #1, --x): more often a word of prose than a comment.
  bool bare = false;
  // A comment stood for the blank right before this token, with no blank
  // on either side of it (1/**/or/**/1): a spelling for filters, not for
  // people.
  bool glued_comment = false;
  Span text;
};

bool blank(const Byte* p, const Byte* end) {
  const Byte c = *p;
  return c <= ' ' || c == 0xA0 || (c == 0xC2 && p + 1 < end && p[1] == 0xA0);
}

bool word_start(Byte c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool word_byte(Byte c) { return word_start(c) || (c >= '0' && c <= '9') || c == '$'; }
bool digit(Byte c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  // Reads value from start; backslash: whether a backslash escapes inside
  // strings (MySQL's default) or is a plain byte (standard SQL).
  Lexer(Span value, std::size_t start, bool backslash)
      : p_(reinterpret_cast<const Byte*>(value.data()) + start),
        start_(p_),
        end_(reinterpret_cast<const Byte*>(value.data()) + value.size()),
        backslash_(backslash) {}

  Token next() { return scan(); }

 private:
  Token make(Tok kind, const Byte* begin) {
    Token t;
    t.kind = kind;
    t.noise_before = noise_;
    t.bare = kind == Tok::cut && bare_cut_;
    t.spaced = spaced_;
    spaced_ = false;
    t.glued_comment = glued_;
    glued_ = false;
    noise_ = false;
    t.text = Span(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(p_ - begin));
    return t;
  }

  // Skips blanks and comments; false when a comment ran to the end.
  bool skip_gaps() {
    while (p_ < end_) {
      if (blank(p_, end_)) {
        p_ += (*p_ == 0xC2) ? 2 : 1;
        spaced_ = true;
        continue;
      }
      const Byte c = *p_;
      const bool more = p_ + 1 < end_;
      if ((c == '-' && more && p_[1] == '-') || c == '#') {
        const Byte* line = static_cast<const Byte*>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
        if (line == nullptr) {
          const Byte* after = p_ + (c == '#' ? 1 : 2);
          bare_cut_ = after < end_ && (std::isalnum(*after) != 0);
          p_ = end_;
          return false;
        }
        p_ = line + 1;
        continue;
      }
      if (c == '/' && more && p_[1] == '*') {
        const Byte* body = p_ + 2;
        // MySQL runs the text of /*! ... */ (and MariaDB of /*M! ... */),
        // optionally after the version it needs: it is code, not a comment.
        if (body < end_ && *body == 'M' && body + 1 < end_ && body[1] == '!') ++body;
        if (body < end_ && *body == '!') {
          ++body;
          for (int n = 0; n < 6 && body < end_ && digit(*body); ++n) ++body;
          p_ = body;
          ++version_comments_;
          continue;
        }
        const Byte* close = body;
        while (close + 1 < end_ && !(close[0] == '*' && close[1] == '/')) ++close;
        if (close + 1 >= end_) {
          p_ = end_;
          return false;
        }
        const bool glued_before = p_ > start_ && !blank(p_ - 1, end_);
        p_ = close + 2;
        if (glued_before && p_ < end_ && !blank(p_, end_)) glued_ = true;
        continue;
      }
      if (c == '*' && more && p_[1] == '/' && version_comments_ > 0) {
        --version_comments_;
        p_ += 2;
        continue;
      }
      break;
    }
    return true;
  }

  // A string from the quote at p_, with doubled quotes and (in backslash
  // mode, or always for E'') backslash escapes; runs to the end when it is
  // not closed, as the query's own quote then closes it.
  void skip_quoted(Byte quote, bool backslash) {
    ++p_;
    while (p_ < end_) {
      const Byte c = *p_;
      if (c == '\\' && backslash) {
        p_ += p_ + 1 < end_ ? 2 : 1;
        continue;
      }
      if (c == quote) {
        if (p_ + 1 < end_ && p_[1] == quote) {
          p_ += 2;
          continue;
        }
        ++p_;
        return;
      }
      ++p_;
    }
    p_ = end_;
  }

  // Oracle's q'X...X' (brackets pair up), from the quote at p_.
  void skip_alternative_quote() {
    const Byte* at = p_ + 1;
    if (at >= end_) {
      p_ = end_;
      return;
    }
    Byte close = *at;
    if (close == '[') close = ']';
    if (close == '(') close = ')';
    if (close == '{') close = '}';
    if (close == '<') close = '>';
    for (const Byte* q = at + 1; q + 1 < end_; ++q) {
      if (*q == close && q[1] == '\'') {
        p_ = q + 2;
        return;
      }
    }
    p_ = end_;
  }

  // PostgreSQL's $$...$$ and $tag$...$tag$ from p_ at the first '$';
  // false when it is not one.
  bool skip_dollar_quote() {
    const Byte* q = p_ + 1;
    while (q < end_ && word_byte(*q) && *q != '$') ++q;
    if (q >= end_ || *q != '$') return false;
    if (q > p_ + 1 && digit(p_[1])) return false;  // $1 is a parameter
    const std::size_t tag = static_cast<std::size_t>(q - p_ + 1);
    for (const Byte* r = q + 1; r + tag <= end_; ++r) {
      if (*r == '$' && std::memcmp(r, p_, tag) == 0) {
        p_ = r + tag;
        return true;
      }
    }
    p_ = end_;
    return true;
  }

  Token number(const Byte* begin) {
    if (*p_ == '0' && p_ + 1 < end_ && (p_[1] == 'x' || p_[1] == 'X' || p_[1] == 'b' || p_[1] == 'B' ||
                                       p_[1] == 'o' || p_[1] == 'O')) {
      const Byte base = static_cast<Byte>(ascii_lower(p_[1]));
      const Byte* q = p_ + 2;
      auto fits = [base](Byte c) {
        if (base == 'x') return hex_value(c) >= 0;
        if (base == 'b') return c == '0' || c == '1';
        return c >= '0' && c <= '7';
      };
      if (q < end_ && fits(*q)) {
        while (q < end_ && (fits(*q) || *q == '_')) ++q;
        p_ = q;
        return make(Tok::number, begin);
      }
    }
    auto digits = [this] {
      while (p_ < end_ && (digit(*p_) || (*p_ == '_' && p_ + 1 < end_ && digit(p_[1])))) ++p_;
    };
    digits();
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      digits();
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      const Byte* e = p_ + 1;
      if (e < end_ && (*e == '+' || *e == '-')) ++e;
      if (e < end_ && digit(*e)) {
        p_ = e;
        digits();
      } else {
        // 1e or 1.e with no exponent: MySQL takes the spelling for
        // nothing at all, which lets it stand between any two tokens.
        p_ = p_ + 1;
        noise_ = true;
        skipped_ = true;
        return Token{};
      }
    }
    return make(Tok::number, begin);
  }

  // The next token; the spellings that stand for nothing are skipped here,
  // in a loop, however many of them stand in a row.
  Token scan() {
    while (true) {
      Token t = scan_one();
      if (!skipped_) return t;
      skipped_ = false;
    }
  }

  Token scan_one() {
    if (!skip_gaps()) return make(Tok::cut, p_);
    if (p_ >= end_) return make(Tok::end, p_);
    const Byte* begin = p_;
    const Byte c = *p_;
    const bool more = p_ + 1 < end_;
    if (c == '\'' || c == '"') {
      skip_quoted(c, backslash_);
      return make(Tok::string, begin);
    }
    if (c == '`') {
      skip_quoted('`', false);
      return make(Tok::quoted_name, begin);
    }
    if (c == '[') {
      const Byte* close = static_cast<const Byte*>(std::memchr(p_, ']', static_cast<std::size_t>(end_ - p_)));
      if (close != nullptr) {
        p_ = close + 1;
        return make(Tok::quoted_name, begin);
      }
      ++p_;
      return make(Tok::other, begin);
    }
    if (digit(c) || (c == '.' && more && digit(p_[1]))) return number(begin);
    if (word_start(c)) {
      while (p_ < end_ && word_byte(*p_)) ++p_;
      const std::size_t n = static_cast<std::size_t>(p_ - begin);
      if (p_ < end_ && *p_ == '\'') {
        // Typed and prefixed strings: N'', X'', B'', E'' (backslash
        // escapes), U&'', _utf8'', q'[...]'.
        const Byte first = static_cast<Byte>(ascii_lower(*begin));
        if (n == 1 && first == 'q') {
          skip_alternative_quote();
          return make(Tok::string, begin);
        }
        if ((n == 1 && (first == 'n' || first == 'x' || first == 'b' || first == 'e')) || *begin == '_') {
          skip_quoted('\'', backslash_ || first == 'e');
          return make(Tok::string, begin);
        }
      }
      if (n == 1 && (*begin == 'u' || *begin == 'U') && p_ + 1 < end_ && *p_ == '&' && p_[1] == '\'') {
        ++p_;
        skip_quoted('\'', backslash_);
        return make(Tok::string, begin);
      }
      Token t = make(Tok::word, begin);
      t.kw = keyword_of(t.text);
      return t;
    }
    if (c == '$') {
      if (skip_dollar_quote()) return make(Tok::string, begin);
      ++p_;
      if (p_ < end_ && word_start(*p_)) {
        // $name: a name (MySQL allows '$' in names, OData puts it first).
        while (p_ < end_ && word_byte(*p_)) ++p_;
        return make(Tok::word, begin);
      }
      while (p_ < end_ && digit(*p_)) ++p_;
      return make(p_ > begin + 1 ? Tok::variable : Tok::other, begin);
    }
    if (c == '@') {
      ++p_;
      const bool system = p_ < end_ && *p_ == '@';
      if (system) ++p_;
      if (p_ < end_ && word_byte(*p_)) {
        while (p_ < end_ && (word_byte(*p_) || *p_ == '.')) ++p_;
      } else if (p_ < end_ && (*p_ == '\'' || *p_ == '"' || *p_ == '`')) {
        skip_quoted(*p_, backslash_);
      } else {
        return make(Tok::other, begin);
      }
      return make(system ? Tok::system_variable : Tok::variable, begin);
    }
    // Operators, longest first.
    auto op = [&](std::size_t length, Tok kind) {
      p_ += length;
      return make(kind, begin);
    };
    const Byte d = more ? p_[1] : 0;
    const Byte e = p_ + 2 < end_ ? p_[2] : 0;
    switch (c) {
      case '<':
        if (d == '=' && e == '>') return op(3, Tok::compare);  // <=>
        if (d == '>' || d == '=' || d == '@') return op(2, Tok::compare);
        if (d == '<') return op(2, Tok::arith);
        return op(1, Tok::compare);
      case '>':
        if (d == '=') return op(2, Tok::compare);
        if (d == '>') return op(2, Tok::arith);
        return op(1, Tok::compare);
      case '!':
        if (d == '~' && e == '*') return op(3, Tok::compare);
        if (d == '=' || d == '<' || d == '>' || d == '~') return op(2, Tok::compare);
        return op(1, Tok::bang);
      case '=':
        return op(d == '=' ? 2 : 1, Tok::compare);
      case '~':
        if (d == '*') return op(2, Tok::compare);
        return op(1, Tok::tilde);
      case '@':
        return op(d == '>' ? 2 : 1, d == '>' ? Tok::compare : Tok::other);
      case '-':
        if (d == '>') return op(e == '>' ? 3 : 2, Tok::arith);  // -> ->>
        return op(1, Tok::arith);
      case '|':
        return op(d == '|' ? 2 : 1, d == '|' ? Tok::or_op : Tok::arith);
      case '&':
        return op(d == '&' ? 2 : 1, d == '&' ? Tok::and_op : Tok::arith);
      case ':':
        if (d == '=') return op(2, Tok::assign);
        if (d == ':') return op(2, Tok::cast);
        return op(1, Tok::other);
      case '+': case '*': case '/': case '%': case '^': return op(1, Tok::arith);
      case '(': return op(1, Tok::lparen);
      case ')': return op(1, Tok::rparen);
      case ',': return op(1, Tok::comma);
      case ';': return op(1, Tok::semicolon);
      case '.': return op(1, Tok::dot);
      default: return op(1, Tok::other);
    }
  }

  const Byte* p_;
  const Byte* start_;
  const Byte* end_;
  bool backslash_;
  bool noise_ = false;
  bool skipped_ = false;  // number() read a spelling that stands for nothing
  bool glued_ = false;
  bool spaced_ = false;
  bool bare_cut_ = false;
  int version_comments_ = 0;
};

// ---------------------------------------------------------------------------
// Parser

// What the tokens so far have shown.
struct Facts {
  bool closed = false;      // a quoted place was closed by the value
  bool lead_const = false;  // unquoted: the value's first operand is a constant, a call or a group
  bool lead_seen = false;
  bool logical = false;     // a logical connective came after the first operand
  bool logical_const = false;  // ... and a constant right after it (OR 1, AND TRUE)
  bool tautology = false;   // constants compared or tested (1=1, 'a' LIKE 'a', 1 IS NOT NULL)
  bool compare_const = false;  // a name compared with a constant
  bool compare = false;
  bool call = false;        // a built-in function called
  bool probe = false;       // a function only attacks call, a system variable, WAITFOR, INTO OUTFILE
  bool subquery = false;
  bool subquery_strong = false;  // ... that selects constants, calls or *, compares or nests
  bool set_select = false;  // UNION (or another set operation) SELECT with columns an attack lists
  bool stacked = false;     // a statement after a semicolon
  bool stacked_strong = false;  // ... one that changes data, runs code or waits
  bool clause = false;      // ORDER BY n, GROUP BY n, HAVING, LIMIT, INTO, FOR UPDATE
  bool cut = false;         // a comment to the end
  bool terminated = false;  // a semicolon and nothing after it
  int tokens_after_close = 0;  // quoted: tokens after the closing quote, closing parentheses aside
  bool arith_after_close = false;  // quoted: an arithmetic operator right after the closing quote
  bool bare_cut = false;   // the cut's comment sign stands right before a word
  bool glued_comment = false;  // a comment stood for a blank between tokens
  bool plain_tail = false;  // quoted: what the value had before its closing quote holds no blank
};

// What a stretch of tokens read without the grammar (a call's arguments, a
// sub-query, an IN list) held.
struct Inner {
  bool call = false;
  bool probe = false;
  bool constant = false;
  bool name = false;
  bool star = false;
  bool compare = false;
  bool select = false;
  bool from = false;
  bool comma = false;
  bool closed = false;  // the stretch ended at its closing parenthesis, not at the value's end
  bool empty = true;    // nothing stood between the parentheses
  // Two operands side by side with nothing joining them (2018 film, 30 10):
  // prose or coordinates, not arguments.
  bool adjacent = false;
  bool constants_compared = false;  // 1=1 inside: a blind probe's question
};

enum class State : uint8_t { start, operand, after };

class Parser {
 public:
  // quoted: the value closes a quoted string, whose part in the value is
  // tail.
  Parser(Lexer& lexer, bool quoted, Span tail = {}) : lexer_(lexer) {
    if (quoted) {
      static constexpr ByteSet kBlanks = byte_set(" \t\n\r");
      f_.plain_tail = !holds_any(tail, kBlanks);
      f_.closed = true;
      state_ = State::after;
      side_const_ = true;
      last_string_ = true;
    }
  }

  // True when the value is an injection in this place. Once the tokens
  // say so, the expression must still hold together up to where it ends
  // (the end, a comment, a connective, a parenthesis, a clause): a quoted
  // search for "or 1=1" that goes on as prose is no query. What only an
  // attack does (a probe, a stacked statement that changes data, a UNION
  // SELECT of columns, a sub-query) needs no such proof.
  bool injection() {
    bool shown = false;
    while (true) {
      const Token t = take();
      if (!step(t)) return certain();
      if (done_) return decisive(true);
      if (certain() || (shown && ends_expression(t))) return true;
      shown = shown || decisive(false);
    }
  }

  static bool ends_expression(const Token& t) {
    switch (t.kind) {
      case Tok::or_op: case Tok::and_op: case Tok::rparen: case Tok::semicolon: case Tok::comma: return true;
      case Tok::word:
        switch (t.kw) {
          case Kw::and_: case Kw::or_: case Kw::xor_: case Kw::set_op: case Kw::order: case Kw::group:
          case Kw::having: case Kw::limit: case Kw::into: case Kw::procedure: case Kw::for_: case Kw::as:
          case Kw::direction:
            return true;
          default: return false;
        }
      default: return false;
    }
  }

 private:
  Token take() {
    if (has_peek_) {
      has_peek_ = false;
      return peeked_;
    }
    return lexer_.next();
  }
  const Token& peek() {
    if (!has_peek_) {
      peeked_ = lexer_.next();
      has_peek_ = true;
    }
    return peeked_;
  }

  bool certain() const { return f_.probe || f_.stacked_strong || f_.set_select || f_.subquery_strong; }

  bool decisive(bool at_end) const {
    if (certain()) return true;
    if (f_.closed) {
      if (f_.subquery || f_.stacked) return true;
      if (f_.logical && (f_.tautology || f_.compare || f_.call || (f_.logical_const && f_.cut))) return true;
      // Otherwise what the value had before its quote must read as one
      // value (admin'--, x'='x, 1' or 1), not as a phrase that ends in a
      // quote or quotes a sign: the kids' and 3 adults, what does '=' mean.
      if (!f_.plain_tail) return false;
      if (f_.call || f_.clause || f_.logical_const || f_.tautology || f_.compare) return true;
      if (f_.cut && !f_.bare_cut && (f_.tokens_after_close == 0 || f_.logical)) return true;
      if (f_.terminated && f_.tokens_after_close <= 1) return true;
      return at_end && f_.arith_after_close && ended_const_;
    }
    if (f_.lead_const) {
      if (f_.logical && (f_.tautology || f_.compare_const || f_.call || f_.subquery || f_.glued_comment)) return true;
      if (f_.stacked || f_.clause || (f_.logical_const && f_.cut)) return true;
      return false;
    }
    return f_.logical && f_.tautology;
  }

  // An operand has been read; const_operand: it is a constant.
  void operand_done(bool const_operand) {
    side_const_ = side_const_ && const_operand;
    if (!f_.lead_seen) {
      f_.lead_seen = true;
      f_.lead_const = const_operand;
    }
    if (after_logical_) {
      if (const_operand) f_.logical_const = true;
      after_logical_ = false;
    }
    if (comparing_ && between_ != 1) {
      f_.compare = true;
      if (compare_left_const_ && side_const_) {
        f_.tautology = true;
      } else if (compare_left_const_ || side_const_) {
        f_.compare_const = true;
      }
      comparing_ = false;
      between_ = 0;
    }
    if (close_arith_pending_) {
      close_arith_pending_ = false;
      if (const_operand) f_.arith_after_close = true;
    }
    ended_const_ = const_operand;
    last_string_ = false;
    state_ = State::after;
  }

  void start_comparison() {
    comparing_ = true;
    compare_left_const_ = side_const_;
    side_const_ = true;
    state_ = State::operand;
  }

  void logical() {
    f_.logical = true;
    after_logical_ = true;
    comparing_ = false;
    between_ = 0;
    side_const_ = true;
    state_ = State::operand;
  }

  // Reads tokens up to the parenthesis that closes the one just read (or to
  // the end of the value), noting what they hold.
  Inner stretch() {
    Inner in;
    int depth = 1;
    bool after_operand = false;
    bool constant_before_compare = false;
    Tok before = Tok::lparen;
    while (true) {
      Token t = take();
      const Tok previous = before;
      before = t.kind;
      const bool operand = t.kind == Tok::number || t.kind == Tok::string ||
                           ((t.kind == Tok::word || t.kind == Tok::quoted_name) && t.kw == Kw::none);
      if (operand && after_operand) in.adjacent = true;
      if ((t.kind == Tok::number || t.kind == Tok::string) && previous == Tok::compare && constant_before_compare) {
        in.constants_compared = true;
      }
      if (t.kind == Tok::compare) constant_before_compare = previous == Tok::number || previous == Tok::string;
      after_operand = operand || t.kind == Tok::rparen;
      if (t.kind != Tok::rparen || depth > 1) in.empty = in.empty && (t.kind == Tok::end || t.kind == Tok::cut);
      switch (t.kind) {
        case Tok::end:
        case Tok::cut:
          done_ = true;
          f_.cut = f_.cut || t.kind == Tok::cut;
          return in;
        case Tok::lparen: ++depth; break;
        case Tok::rparen:
          if (--depth == 0) {
            in.closed = true;
            return in;
          }
          break;
        case Tok::number:
        case Tok::string: in.constant = true; break;
        case Tok::system_variable: in.probe = true; break;
        case Tok::compare: in.compare = true; break;
        case Tok::comma: in.comma = true; break;
        case Tok::arith:
          if (t.text == "*") in.star = true;
          break;
        case Tok::word:
        case Tok::quoted_name: {
          // A sub-query opens with its parenthesis.
          if (t.kw == Kw::select && previous == Tok::lparen) in.select = true;
          if (t.kw == Kw::constant || t.kw == Kw::niladic) in.constant = true;
          if (t.kw == Kw::waitfor) in.probe = true;
          if (t.kw == Kw::into && peek().kind == Tok::word) {
            const Token target = peek();
            char lower[kWordMax];
            std::size_t n = 0;
            if (lower_word(target.text, lower, n) && (Span(lower, n) == "outfile" || Span(lower, n) == "dumpfile")) {
              in.probe = true;
            }
          }
          if (t.kw == Kw::from) in.from = true;
          const Call call = call_after(t);
          if (call == Call::probe || call == Call::probe_pair) in.probe = true;
          if (call == Call::known) in.call = true;
          if (call == Call::unknown && t.kw == Kw::none) in.name = true;
          break;
        }
        default: break;
      }
    }
  }

  // After a name: reads a qualified name's other parts and, when a
  // parenthesis follows, says what calling it is (the parenthesis is left
  // to be read). Not a call: Call::unknown, and nothing is consumed but the
  // name's parts.
  Call call_after(const Token& first) {
    char name[kWordMax];
    std::size_t n = 0;
    if (!lower_word(first.text, name, n)) n = 0;
    while (peek().kind == Tok::dot) {
      take();
      const Token part = peek();
      if (part.kind != Tok::word && part.kind != Tok::quoted_name) return Call::unknown;
      take();
      if (n > 0 && n + 1 + part.text.size() <= kWordMax) {
        name[n++] = '.';
        for (const char c : part.text) name[n++] = static_cast<char>(ascii_lower(static_cast<Byte>(c)));
      } else {
        n = 0;
      }
    }
    if (peek().kind != Tok::lparen) {
      calling_ = false;
      return Call::unknown;
    }
    calling_ = true;
    return n > 0 ? function_of(Span(name, n)) : Call::unknown;
  }

  // A call: the name has been read and the parenthesis is next.
  bool call(Call kind) {
    // MySQL reads a built-in function only with its parenthesis right after
    // the name (a comment may stand between); with a blank it is the word
    // of prose it more often is (left (side)). Probes count either way.
    const bool spaced = take().spaced;
    if (kind == Call::known && spaced) kind = Call::unknown;
    const Inner in = stretch();
    // A probe called as it must be called: with its arguments.
    const bool well_formed = !in.empty && !in.adjacent && (kind != Call::probe_pair || in.comma);
    if (kind == Call::probe_pair) kind = Call::probe;
    if (kind == Call::probe && !well_formed) kind = Call::unknown;
    if (kind == Call::probe || in.probe) f_.probe = true;
    if (kind == Call::known && !in.adjacent) f_.call = true;
    // IF(1=1,...), IIF(...): a built-in function asked a question of constants.
    if (kind == Call::known && in.constants_compared) f_.probe = true;
    if (in.select) note_subquery(in);
    operand_done(kind != Call::unknown);
    return true;
  }

  void note_subquery(const Inner& in) {
    f_.subquery = true;
    if (in.call || in.constant || in.star || in.compare || in.probe) f_.subquery_strong = true;
    if (in.probe) f_.probe = true;
  }

  // After SELECT, in a set operation or a stacked statement: whether what
  // follows lists what an attack lists (constants, calls, *, several
  // columns, a FROM). Reads to the end.
  bool strong_select() {
    const Token& first = peek();
    switch (first.kind) {
      case Tok::number:
      case Tok::string:
      case Tok::variable:
      case Tok::system_variable:
      case Tok::lparen:
        return true;
      case Tok::arith:
        if (first.text == "*" || first.text == "-") return true;
        break;
      case Tok::word:
        if (first.kw == Kw::constant || first.kw == Kw::all || first.kw == Kw::distinct ||
            first.kw == Kw::top || first.kw == Kw::case_ || first.kw == Kw::niladic) {
          return true;
        }
        break;
      default: return false;
    }
    // Names: a list of them, a call, or a FROM.
    int depth = 0;
    while (true) {
      Token t = take();
      if (t.kind == Tok::end || t.kind == Tok::cut || t.kind == Tok::semicolon) return false;
      if (t.kind == Tok::lparen) ++depth;
      if (t.kind == Tok::rparen && --depth < 0) return false;
      if (t.kind == Tok::comma && depth == 0) return true;
      if (t.kind == Tok::word && (t.kw == Kw::from || call_after(t) != Call::unknown)) return true;
    }
  }

  // A statement after a semicolon; the semicolon has been read.
  bool stacked() {
    const Token t = peek();
    if (t.kind == Tok::end || t.kind == Tok::cut) {
      f_.terminated = true;
      f_.cut = t.kind == Tok::cut;
      done_ = true;
      return true;
    }
    if (t.kind != Tok::word) return false;
    take();
    char lower[kWordMax];
    std::size_t n = 0;
    if (!lower_word(t.text, lower, n)) return false;
    const Span verb(lower, n);
    const Token& object = peek();
    char next[kWordMax];
    std::size_t m = 0;
    const bool object_word = object.kind == Tok::word && lower_word(object.text, next, m);
    const Span what(next, object_word ? m : 0);
    auto is = [&](std::initializer_list<std::string_view> words) {
      return std::find(words.begin(), words.end(), what) != words.end();
    };
    bool strong = false;
    if (verb == "select") {
      strong = strong_select();
    } else if (verb == "drop" || verb == "create" || verb == "alter") {
      strong = is({"table", "database", "schema", "user", "view", "procedure", "function", "trigger", "index",
                   "login", "role", "column", "event", "temporary", "or"});
    } else if (verb == "delete") {
      strong = is({"from"}) || object.kind == Tok::word;
    } else if (verb == "insert" || verb == "replace" || verb == "merge") {
      strong = is({"into"});
    } else if (verb == "update") {
      if (object.kind == Tok::word || object.kind == Tok::quoted_name) {
        take();
        const Token& set = peek();
        strong = set.kind == Tok::word && set.kw == Kw::set;
      }
    } else if (verb == "truncate") {
      strong = object.kind == Tok::word;
    } else if (verb == "exec" || verb == "execute" || verb == "call") {
      strong = object.kind == Tok::word || object.kind == Tok::lparen || object.kind == Tok::variable ||
               object.kind == Tok::quoted_name;
    } else if (verb == "declare" || verb == "set") {
      strong = object.kind == Tok::variable;
    } else if (verb == "waitfor") {
      strong = is({"delay", "time"});
      if (strong) f_.probe = true;
    } else if (verb == "shutdown") {
      strong = object.kind == Tok::end || object.kind == Tok::cut || object.kind == Tok::semicolon || is({"with"});
    } else if (verb == "grant" || verb == "revoke") {
      strong = object.kind == Tok::word;
    } else if (verb == "load") {
      strong = is({"data", "xml"});
    } else if (verb == "copy") {
      strong = object.kind == Tok::word || object.kind == Tok::lparen;
    } else if (t.kw != Kw::statement && t.kw != Kw::select && t.kw != Kw::set && t.kw != Kw::waitfor) {
      return false;
    }
    f_.stacked = true;
    f_.stacked_strong = strong;
    done_ = true;
    return true;
  }

  // A set operation; its word has been read.
  bool set_operation() {
    const Token* t = &peek();
    if (t->kind == Tok::word && (t->kw == Kw::all || t->kw == Kw::distinct)) {
      take();
      t = &peek();
    }
    bool parenthesised = false;
    while (t->kind == Tok::lparen) {
      take();
      parenthesised = true;
      t = &peek();
    }
    if (t->kind != Tok::word || t->kw != Kw::select) return false;
    take();
    f_.set_select = strong_select() || ((parenthesised || f_.glued_comment) && (f_.lead_const || f_.closed));
    done_ = true;
    return true;
  }

  // One token, in the state the parser is in. False: the tokens stop
  // making sense as SQL here.
  bool step(const Token& t) {
    if (t.glued_comment) f_.glued_comment = true;
    switch (state_) {
      case State::start: {
        // An unquoted value may also go on from the query's own operand:
        // "or 1=1", ") or (1=1", "union select ...".
        const bool goes_on = t.kind == Tok::rparen || t.kind == Tok::or_op || t.kind == Tok::and_op ||
                             t.kind == Tok::semicolon ||
                             (t.kind == Tok::word &&
                              (t.kw == Kw::and_ || t.kw == Kw::or_ || t.kw == Kw::xor_ || t.kw == Kw::set_op));
        if (goes_on) {
          f_.lead_seen = true;
          f_.lead_const = true;
          state_ = State::after;
          side_const_ = true;
        } else {
          state_ = State::operand;
          side_const_ = true;
        }
        return step(t);
      }
      case State::operand: return expect_operand(t);
      case State::after: return after_operand(t);
    }
    return false;
  }

  bool expect_operand(const Token& t) {
    switch (t.kind) {
      case Tok::end:
      case Tok::cut:
        // In a quoted place, the query's own quote opens the string that
        // ends the expression.
        f_.cut = f_.cut || t.kind == Tok::cut;
        if (f_.closed && t.kind == Tok::end) operand_done(true);
        done_ = true;
        return true;
      case Tok::bang:
      case Tok::tilde:
        return true;
      case Tok::arith:
        return t.text == "-" || t.text == "+";
      case Tok::number:
      case Tok::string:
      case Tok::variable:
        operand_done(true);
        last_string_ = t.kind == Tok::string;
        return true;
      case Tok::system_variable:
        // @@version, @@datadir: the server tells about itself.
        f_.probe = true;
        operand_done(true);
        return true;
      case Tok::lparen:
        if (peek().kind == Tok::word && peek().kw == Kw::select) {
          take();
          const Inner in = stretch();
          note_subquery(in);
          f_.subquery_strong = f_.subquery_strong || in.select;
          operand_done(true);
          return true;
        }
        return true;
      case Tok::word:
      case Tok::quoted_name:
        return word_operand(t);
      default:
        return false;
    }
  }

  bool word_operand(const Token& t) {
    switch (t.kw) {
      case Kw::not_:
        return true;
      case Kw::constant:
        operand_done(true);
        return true;
      case Kw::niladic:
        if (peek().kind != Tok::lparen) {
          f_.call = true;
          operand_done(true);
          return true;
        }
        break;
      case Kw::typed:
        if (peek().kind == Tok::string) {
          take();
          operand_done(true);
          return true;
        }
        break;
      case Kw::case_: {
        // Read to its END, CASEs inside counted.
        int cases = 1;
        Tok before = Tok::end;
        Tok compared = Tok::end;
        while (cases > 0) {
          const Token in = take();
          if (in.kind == Tok::end || in.kind == Tok::cut) {
            done_ = true;
            break;
          }
          // CASE WHEN 1=1 THEN ...: constants compared inside it, as a blind
          // probe asks its yes-or-no questions.
          const bool constant = in.kind == Tok::number || in.kind == Tok::string;
          if (constant && compared != Tok::end) f_.probe = true;
          compared = in.kind == Tok::compare && (before == Tok::number || before == Tok::string) ? in.kind : Tok::end;
          before = in.kind;
          if (in.kind == Tok::word && in.kw == Kw::case_) ++cases;
          if (in.kind == Tok::word && in.kw == Kw::end) --cases;
          if (in.kind == Tok::word) {
            const Call call = call_after(in);
            if (call == Call::probe || call == Call::probe_pair) f_.probe = true;
          }
        }
        f_.call = true;
        operand_done(true);
        return true;
      }
      case Kw::exists:
        if (peek().kind == Tok::lparen) {
          take();
          const Inner in = stretch();
          if (!in.select) return false;
          note_subquery(in);
          f_.subquery_strong = true;
          operand_done(true);
          return true;
        }
        return false;
      case Kw::and_: case Kw::or_: case Kw::xor_: case Kw::is: case Kw::in: case Kw::between:
      case Kw::set_op: case Kw::select: case Kw::order: case Kw::group: case Kw::by: case Kw::having:
      case Kw::limit: case Kw::offset: case Kw::procedure: case Kw::into: case Kw::for_: case Kw::as:
      case Kw::all: case Kw::distinct: case Kw::top: case Kw::end: case Kw::escape: case Kw::collate:
      case Kw::similar: case Kw::sounds: case Kw::member: case Kw::postfix_null: case Kw::waitfor:
      case Kw::direction: case Kw::from:
        // Words that cannot begin an operand, unless they name a function.
        if (peek().kind != Tok::lparen) return false;
        break;
      default:
        break;
    }
    const Call kind = call_after(t);
    if (calling_) return call(kind);
    operand_done(false);
    return true;
  }

  bool after_operand(const Token& t) {
    if (f_.closed && t.kind != Tok::rparen && t.kind != Tok::end && t.kind != Tok::cut) ++f_.tokens_after_close;
    // A spelling MySQL skips joins the operand before it to the one after.
    if (t.noise_before && (t.kind == Tok::lparen || t.kind == Tok::number || t.kind == Tok::string ||
                           t.kind == Tok::word || t.kind == Tok::variable)) {
      state_ = State::operand;
      return expect_operand(t);
    }
    switch (t.kind) {
      case Tok::end:
        done_ = true;
        return true;
      case Tok::cut:
        f_.cut = true;
        f_.bare_cut = t.bare;
        done_ = true;
        return true;
      case Tok::compare:
      case Tok::tilde:
        start_comparison();
        return true;
      case Tok::arith:
        if (f_.closed && f_.tokens_after_close == 1) close_arith_pending_ = true;
        state_ = State::operand;
        return true;
      case Tok::assign:
        state_ = State::operand;
        return true;
      case Tok::cast: {
        const Token type = take();
        return type.kind == Tok::word;
      }
      case Tok::or_op:
      case Tok::and_op:
        logical();
        return true;
      case Tok::rparen:
        // Closes a group of the value's or one of the query's.
        return true;
      case Tok::comma:
        side_const_ = true;
        comparing_ = false;
        state_ = State::operand;
        return true;
      case Tok::semicolon:
        return stacked();
      case Tok::string:
        // Strings side by side are one (MySQL).
        return last_string_;
      case Tok::word:
      case Tok::quoted_name:
        return after_word(t);
      default:
        return false;
    }
  }

  bool after_word(const Token& t) {
    switch (t.kw) {
      case Kw::and_:
        if (between_ == 1) {
          between_ = 2;
          state_ = State::operand;
          return true;
        }
        logical();
        return true;
      case Kw::or_:
      case Kw::xor_:
        logical();
        return true;
      case Kw::arith:
        state_ = State::operand;
        return true;
      case Kw::like:
        start_comparison();
        return true;
      case Kw::sounds:
      case Kw::similar: {
        const Token next = take();
        if (next.kind != Tok::word) return false;
        start_comparison();
        return true;
      }
      case Kw::member: {
        const Token of = take();
        if (of.kind != Tok::word) return false;
        start_comparison();
        return true;
      }
      case Kw::not_: {
        // NOT LIKE, NOT IN, NOT BETWEEN, NOT REGEXP ...
        const Token& next = peek();
        if (next.kind != Tok::word ||
            (next.kw != Kw::like && next.kw != Kw::in && next.kw != Kw::between && next.kw != Kw::similar)) {
          return false;
        }
        return true;
      }
      case Kw::between:
        between_ = 1;
        compare_left_const_ = side_const_;
        comparing_ = true;
        side_const_ = true;
        state_ = State::operand;
        return true;
      case Kw::in: {
        if (peek().kind != Tok::lparen) return false;
        take();
        const bool left = side_const_;
        const Inner in = stretch();
        if (in.select) {
          note_subquery(in);
        } else {
          f_.compare = true;
          if (left && in.constant && !in.name) f_.tautology = true;
        }
        state_ = State::after;
        return true;
      }
      case Kw::is: {
        Token next = take();
        if (next.kind == Tok::word && next.kw == Kw::not_) next = take();
        if (next.kind != Tok::word) return false;
        if (next.kw == Kw::constant) {
          f_.compare = true;
          if (side_const_) f_.tautology = true;
          return true;
        }
        if (next.kw == Kw::distinct) {
          const Token from = take();
          if (from.kind != Tok::word) return false;
          start_comparison();
          return true;
        }
        return false;
      }
      case Kw::postfix_null:
        f_.compare = true;
        if (side_const_) f_.tautology = true;
        return true;
      case Kw::escape:
      case Kw::collate: {
        const Token next = take();
        return next.kind == Tok::string || next.kind == Tok::word;
      }
      case Kw::as: {
        const Token name = take();
        return name.kind == Tok::word || name.kind == Tok::quoted_name || name.kind == Tok::string;
      }
      case Kw::direction:
        return true;
      case Kw::set_op:
        return set_operation();
      case Kw::order:
      case Kw::group: {
        const Token by = take();
        if (by.kind != Tok::word || by.kw != Kw::by) return false;
        // ORDER BY 3: the probe for the number of columns.
        if (peek().kind == Tok::number) f_.clause = true;
        side_const_ = true;
        comparing_ = false;
        state_ = State::operand;
        return true;
      }
      case Kw::having:
        // HAVING 1=1: a condition, as after a connective.
        logical();
        return true;
      case Kw::limit:
      case Kw::offset:
        if (peek().kind != Tok::number) return false;
        f_.clause = true;
        state_ = State::operand;
        return true;
      case Kw::procedure: {
        const Token name = take();
        if (name.kind != Tok::word) return false;
        f_.probe = true;
        return true;
      }
      case Kw::into: {
        const Token& target = peek();
        char lower[kWordMax];
        std::size_t n = 0;
        if (target.kind == Tok::word && lower_word(target.text, lower, n) &&
            (Span(lower, n) == "outfile" || Span(lower, n) == "dumpfile")) {
          f_.probe = true;
          return true;
        }
        if (target.kind == Tok::variable) {
          f_.clause = true;
          return true;
        }
        return false;
      }
      case Kw::for_: {
        const Token next = take();
        if (next.kind != Tok::word || (next.kw != Kw::statement && next.kw != Kw::none)) return false;
        f_.clause = true;
        return true;
      }
      default:
        return false;
    }
  }

  Lexer& lexer_;
  Facts f_;
  State state_ = State::start;
  Token peeked_;
  bool has_peek_ = false;
  bool done_ = false;
  bool calling_ = false;
  // The side of a comparison being read is constants only.
  bool side_const_ = true;
  bool comparing_ = false;
  bool compare_left_const_ = false;
  int between_ = 0;  // 1: reading BETWEEN's first bound, 2: its second
  bool after_logical_ = false;
  bool close_arith_pending_ = false;
  bool ended_const_ = true;  // the last operand read was a constant
  bool last_string_ = false;  // ... a string
};

// Where in value a string opened before it by quote ends, or npos.
std::size_t closing_quote(Span value, char quote, bool backslash, bool& escaped_quote) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && backslash) {
      if (i + 1 < value.size() && value[i + 1] == quote) escaped_quote = true;
      ++i;
      continue;
    }
    if (c == quote) {
      if (i + 1 < value.size() && value[i + 1] == quote) {
        ++i;
        continue;
      }
      return i;
    }
  }
  return Span::npos;
}

bool injected_after(Span value, char quote, bool backslash, bool& escaped_quote) {
  const std::size_t close = closing_quote(value, quote, backslash, escaped_quote);
  if (close == Span::npos) return false;
  Lexer lexer(value, close + 1, backslash);
  Parser parser(lexer, true, value.substr(0, close));
  return parser.injection();
}

}  // namespace

DetectorVerdict sql_detect(Span value, DetectorScratch& /*scratch*/) {
  {
    Lexer lexer(value, 0, true);
    Parser parser(lexer, false);
    if (parser.injection()) return DetectorVerdict::refuse;
  }
  const uint32_t classes = byte_classes(value);
  for (const char quote : {'\'', '"'}) {
    if ((classes & (quote == '"' ? kDoubleQuote : kSingleQuote)) == 0) continue;
    bool escaped_quote = false;
    if (injected_after(value, quote, true, escaped_quote)) return DetectorVerdict::refuse;
    // A backslash before the quote escapes it in MySQL only; elsewhere the
    // quote still closes the string.
    bool ignored = false;
    if (escaped_quote && injected_after(value, quote, false, ignored)) return DetectorVerdict::refuse;
  }
  return DetectorVerdict::pass;
}

}  // namespace bastivo
