#include "checks/shell_detector.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <span>
#include <string_view>

#include "base/ascii.h"
#include "checks/path_detector.h"

namespace bastivo {

namespace {

using Byte = unsigned char;

// In a word, what a shell would replace with text we cannot know: any run
// of bytes (*, an unknown expansion, a substitution's output) and exactly
// one byte (?, a bracket class, a one-byte slice of a variable).
constexpr char kAnyRun = '\x01';
constexpr char kAnyByte = '\x02';

// ---------------------------------------------------------------------------
// Commands

enum Takes : uint16_t {
  kDistinct = 1,  // no word of prose: the name alone is enough (whoami, ipconfig)
  kPrefix = 2,    // runs the command named by its next word (sudo id, env cat ...)
  kNumbers = 4,   // takes a number (sleep 5, kill -9 1)
  kHosts = 8,     // takes an address (ping example.com)
  kWords = 16,    // takes plain words, after a separator only a shell uses (; echo x)
  kFilter = 32,   // reads what is piped into it, as the pipelines people search for do
                  // (cat | grep, ls | wc -l, | sort -u): a command only when given a file
  kTool = 64,     // a tool people name in lists and questions (python; java, git & ssh):
                  // a command only with what it takes
  kInterpreter = 128,  // runs a script: alone after a pipe it runs what was piped (curl x | sh)
  kAlone = 256,   // tells something run alone (; id, `ls`, ; pwd); an everyday word that does
                  // not (cat, file, which, time) is a command only with what it takes
};

struct Command {
  std::string_view name;
  uint16_t takes;
};

template <std::size_t N>
constexpr std::array<Command, N> by_name(std::array<Command, N> table) {
  std::sort(table.begin(), table.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  return table;
}

constexpr uint16_t D = kDistinct;
constexpr uint16_t P = kPrefix;
constexpr uint16_t N = kNumbers;
constexpr uint16_t H = kHosts;
constexpr uint16_t W = kWords;
constexpr uint16_t F = kFilter;
constexpr uint16_t T = kTool;
constexpr uint16_t I = kTool | kInterpreter;
constexpr uint16_t A = kAlone;

// Programs of Unix systems, by the names shells find them by (exact case).
constexpr auto kUnixCommands = by_name(std::to_array<Command>({
    {"apt", 0},        {"apt-get", T},    {"arp", T},         {"ash", I},        {"at", 0},          {"awk", F},
    {"base32", T},     {"base64", T},     {"bash", I},        {"bc", 0},         {"busybox", D | P}, {"bzip2", T},
    {"cat", 0},        {"cd", 0},         {"chattr", D},      {"chgrp", T},      {"chmod", T},       {"chown", T},
    {"chroot", D | P}, {"command", P},    {"cp", 0},          {"crontab", D},    {"csh", I},         {"curl", T | H},
    {"cut", F},        {"dash", I},       {"dd", 0},          {"df", 0},         {"dig", H},         {"dmesg", D},
    {"docker", T},     {"du", 0},         {"echo", W | A},        {"egrep", F},      {"env", P | A},         {"eval", P},
    {"exec", P},       {"expect", 0},     {"export", 0},      {"fetch", H},      {"fgrep", F},       {"file", 0},
    {"find", 0},       {"ftp", H},        {"gawk", F},        {"gcc", T},        {"gdb", T},         {"getent", D},
    {"git", T},        {"grep", F},       {"gunzip", T},      {"gzip", T},       {"head", F},        {"hexdump", D},
    {"host", H},       {"hostname", D},   {"id", A},          {"ifconfig", D},   {"ip", 0},          {"iptables", D},
    {"java", T},       {"jq", F},         {"kill", N},        {"killall", D},    {"ksh", I},         {"last", 0},
    {"ldd", T},        {"less", F},       {"ln", 0},          {"locate", 0},     {"ls", A},          {"lsof", D},
    {"ltrace", D},     {"lua", I},        {"lynx", T | H},    {"mail", 0},       {"mawk", F},        {"mkdir", T},
    {"mkfifo", D},     {"mknod", D},      {"more", F},        {"mv", 0},         {"mysql", T},       {"nano", T},
    {"nawk", F},       {"nc", H},         {"ncat", D | H},    {"netcat", D | H}, {"netstat", D},     {"nice", P},
    {"nl", F},         {"nmap", T | H},   {"node", I},        {"nodejs", I},     {"nohup", D | P},   {"nslookup", D | H},
    {"od", 0},         {"openssl", T},    {"passwd", D},      {"perl", I},       {"pgrep", D},       {"php", I},
    {"ping", H | N},   {"pkill", D},      {"printenv", D},    {"printf", W},     {"ps", A},          {"psql", T},
    {"pwd", A},        {"python", I},     {"python2", I},     {"python3", I},    {"readlink", T},    {"reboot", T},
    {"rm", 0},         {"rmdir", T},      {"ruby", I},        {"rsync", T},      {"scp", T},         {"sed", F},
    {"setsid", D | P}, {"sh", kInterpreter | A}, {"shred", D},    {"shutdown", T},   {"sleep", N},       {"socat", D | H},
    {"sort", F},       {"source", 0},     {"sqlite3", T},     {"ssh", T | H},    {"stat", 0},        {"strace", D | P},
    {"strings", F},    {"su", 0},         {"sudo", D | P},    {"systemctl", T},  {"tac", F},         {"tail", F},
    {"tar", 0},        {"tclsh", I},      {"tcpdump", D},     {"tcsh", I},       {"tee", F},         {"telnet", T | H},
    {"tftp", T | H},   {"time", P},       {"timeout", P | N}, {"touch", 0},      {"tr", F},          {"traceroute", T | H},
    {"uname", D},      {"uniq", F},       {"unset", 0},       {"unzip", T},      {"uptime", D},      {"useradd", D},
    {"usermod", D},    {"vi", 0},         {"vim", T},         {"w", 0},          {"wall", 0},        {"watch", P},
    {"wc", F},         {"wget", T | H},   {"which", 0},       {"who", A},        {"whoami", D},      {"whois", T | H},
    {"xargs", P | F},  {"xterm", D},      {"xxd", D},         {"yes", 0},        {"zsh", I},
}));

// Programs and built-in commands of the Windows command interpreter (any
// case), PowerShell among them.
constexpr auto kWindowsCommands = by_name(std::to_array<Command>({
    {"arp", T},        {"assoc", D},      {"at", 0},          {"attrib", D},     {"bcdedit", D},     {"bitsadmin", D},
    {"cacls", D},      {"call", P},       {"certutil", D},    {"cmd", I},        {"cmstp", D},       {"copy", 0},
    {"cscript", D},    {"curl", T | H},   {"del", 0},         {"dir", A},        {"diskpart", D},    {"echo", 0},
    {"erase", 0},      {"find", 0},       {"findstr", D},     {"for", 0},        {"forfiles", D},    {"fsutil", D},
    {"ftp", H},        {"ftype", D},      {"hostname", D},    {"icacls", D},     {"if", 0},          {"installutil", D},
    {"ipconfig", D},   {"mklink", D},     {"more", F},        {"move", 0},       {"msbuild", D},     {"mshta", D},
    {"msiexec", D},    {"net", 0},        {"net1", D},        {"netsh", D},      {"netstat", D},     {"nslookup", D | H},
    {"odbcconf", D},   {"pcalua", D},     {"ping", H | N},    {"powershell", I}, {"pwsh", I},        {"qwinsta", D},
    {"quser", D},      {"rd", 0},         {"reg", 0},         {"regasm", D},     {"regsvcs", D},     {"regsvr32", D},
    {"ren", 0},        {"rmdir", T},      {"robocopy", T},    {"route", 0},      {"rundll32", D},    {"runas", D},
    {"sc", 0},         {"schtasks", D},   {"set", 0},         {"setx", D},       {"shutdown", T},    {"start", P},
    {"systeminfo", D}, {"takeown", D},    {"tasklist", D},    {"taskkill", D},   {"tftp", T | H},    {"timeout", N},
    {"tracert", D | H}, {"type", 0},      {"ver", A},         {"vssadmin", D},   {"wevtutil", D},    {"whoami", D},
    {"wmic", D},       {"wscript", D},    {"xcopy", T},
}));

// The directories programs are run from by path.
constexpr std::string_view kProgramDirectories[] = {
    "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/system/bin",
};

// System files an attack names with wildcards or in pieces.
constexpr std::string_view kSystemFiles[] = {
    "/etc/passwd", "/etc/shadow", "/etc/group", "/etc/hosts", "/etc/hostname", "/etc/issue", "/etc/sudoers",
    "/etc/crontab", "/etc/os-release", "/etc/resolv.conf", "/proc/self/environ", "/proc/self/cmdline",
    "/proc/version", "/root/.bash_history", "/root/.ssh/id_rsa", "~/.ssh/id_rsa", "~/.bash_history",
    "/bin/sh", "/bin/bash", "/dev/tcp", "/dev/udp",
};

// Whether pattern (literal bytes and the two wildcards) matches text. Both
// are short (a word, a name); '*' remembers one place to go back to, which
// keeps this linear in their product.
bool wild_match(Span pattern, Span text, bool fold) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = Span::npos;
  std::size_t star_text = 0;
  auto same = [fold](char a, char b) {
    return fold ? ascii_lower(static_cast<Byte>(a)) == ascii_lower(static_cast<Byte>(b)) : a == b;
  };
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == kAnyByte || (pattern[p] != kAnyRun && same(pattern[p], text[t])))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == kAnyRun) {
      star = p++;
      star_text = t;
    } else if (star != Span::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kAnyRun) ++p;
  return p == pattern.size();
}

constexpr ByteSet kWildcards = byte_set("\x01\x02");
bool has_wildcard(Span word) { return holds_any(word, kWildcards); }

// ---------------------------------------------------------------------------
// Words

constexpr std::size_t kWordRoom = 96;

struct Word {
  char text[kWordRoom];
  std::size_t length = 0;
  bool truncated = false;
  bool quoted = false;      // some of it was quoted or escaped
  bool pieced = false;      // quotes, escapes or empty expansions sat inside it
  bool expanded = false;    // it holds an expansion ($x, %x%)
  bool brace_list = false;  // {a,b,...}: brace expansion made words of it
  int expansions = 0;       // variables expanded in it
  std::size_t brace_first = 0;  // the end of the brace list's first word in text

  void clear() {
    length = 0;
    truncated = quoted = pieced = expanded = brace_list = false;
    expansions = 0;
    brace_first = 0;
  }
  // A byte of the value. The two wildcard bytes stand for something else
  // here, so a value's own become DEL, which no name holds either.
  void add(char c) { put(c == kAnyRun || c == kAnyByte ? '\x7f' : c); }
  // What the shell would put in place of a glob or an expansion.
  void add_wild(char wildcard) {
    // Two wildcard runs side by side match what one does.
    if (wildcard == kAnyRun && length > 0 && text[length - 1] == kAnyRun) return;
    put(wildcard);
  }
  void put(char c) {
    if (length == kWordRoom) {
      truncated = true;
      return;
    }
    text[length++] = c;
  }
  Span view() const { return Span(text, length); }
  bool empty() const { return length == 0 && !quoted && !expanded; }
};

enum class Dialect : uint8_t { posix, windows };

// What the lexer hands the reader.
enum class Item : uint8_t {
  word,
  separator,  // ; & && | || |& a line break
  open_substitution,
  close_substitution,
  open_group,   // (
  close_group,  // )
  redirection,
  end,
};

enum class Separator : uint8_t { none, weak, strong };

struct Lexed {
  Item item = Item::end;
  // Separators: strong for one that only a shell uses (; | || && a line
  // break, a substitution); weak for a lone '&', which prose uses too.
  Separator separator = Separator::none;
  bool pipe = false;         // the separator is a pipe (| or |&)
  bool here_string = false;  // <<<
  bool writes = false;       // a redirection that writes
};

// ---------------------------------------------------------------------------
// The lexer: words as the shell makes them.

class Lexer {
 public:
  enum class Quote : uint8_t { none, single, double_ };

  Lexer(Span value, Dialect dialect, Quote start) : v_(value), dialect_(dialect), quote_(start) {}

  Word word;  // the word of the last Item::word

  Lexed next() {
    word.clear();
    split_ = false;
    // Blanks between words (only outside quotes), and a comment: '#' where
    // a word starts, to the end of the line.
    while (i_ < v_.size() && quote_ == Quote::none && blank(at(i_))) ++i_;
    if (i_ < v_.size() && quote_ == Quote::none && dialect_ == Dialect::posix && at(i_) == '#') {
      while (i_ < v_.size() && at(i_) != '\n') ++i_;
    }
    if (i_ >= v_.size()) return done(Item::end);
    // Substitutions open and close inside double quotes too.
    if (quote_ != Quote::single && dialect_ == Dialect::posix) {
      if (at(i_) == '`') {
        ++i_;
        if (depth_ > 0 && subs_[depth_ - 1].backtick) {
          close_substitution();
          return done(Item::close_substitution);
        }
        open_substitution(true);
        return done(Item::open_substitution);
      }
      if (at(i_) == '$' && at(i_ + 1) == '(' && at(i_ + 2) != '(') {
        i_ += 2;
        open_substitution(false);
        return done(Item::open_substitution);
      }
    }
    if (quote_ == Quote::none) {
      if (const Lexed op = operator_at(); op.item != Item::end) return op;
    }
    read_word();
    return done(Item::word);
  }

 private:
  Byte at(std::size_t k) const { return k < v_.size() ? static_cast<Byte>(v_[k]) : Byte{0}; }

  bool blank(Byte c) const {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') return true;
    // The interpreter also splits words at these.
    return dialect_ == Dialect::windows && (c == ',' || c == ';' || c == '=');
  }

  static Lexed done(Item item) {
    Lexed l;
    l.item = item;
    return l;
  }

  Lexed separator(std::size_t length, Separator strength) {
    i_ += length;
    Lexed l;
    l.item = Item::separator;
    l.separator = strength;
    return l;
  }

  // An operator at i_, or Item::end when none starts there.
  Lexed operator_at() {
    const Byte c = at(i_);
    const Byte d = at(i_ + 1);
    if (c == '\n') return separator(1, Separator::strong);
    if (c == '|') {
      Lexed l = separator(d == '|' || d == '&' ? 2 : 1, Separator::strong);
      l.pipe = d != '|';
      return l;
    }
    if (c == '&') {
      if (d == '&') return separator(2, Separator::strong);
      if (d == '>' && dialect_ == Dialect::posix) return redirection(2, true);
      return separator(1, Separator::weak);
    }
    if (c == ';' && dialect_ == Dialect::posix) return separator(d == ';' ? 2 : 1, Separator::strong);
    if (c == '(') {
      ++i_;
      if (depth_ > 0) ++subs_[depth_ - 1].parens;
      return done(Item::open_group);
    }
    if (c == ')') {
      ++i_;
      if (depth_ > 0 && !subs_[depth_ - 1].backtick && subs_[depth_ - 1].parens == 0) {
        close_substitution();
        return done(Item::close_substitution);
      }
      if (depth_ > 0 && subs_[depth_ - 1].parens > 0) --subs_[depth_ - 1].parens;
      return done(Item::close_group);
    }
    // Redirections, with an optional descriptor number before them.
    std::size_t k = i_;
    while (k < v_.size() && at(k) >= '0' && at(k) <= '9' && k - i_ < 2) ++k;
    const Byte r = at(k);
    if (r == '<' || r == '>') {
      if (dialect_ == Dialect::posix && at(k + 1) == '(' && k == i_) {
        i_ = k + 2;
        open_substitution(false);
        return done(Item::open_substitution);
      }
      std::size_t length = k - i_ + 1;
      const bool writes = r == '>';
      Lexed l;
      if (r == '<' && at(k + 1) == '<' && at(k + 2) == '<') {
        length += 2;
        l.here_string = true;
      } else if (at(k + 1) == r || at(k + 1) == '&' || at(k + 1) == '|' || (r == '<' && at(k + 1) == '>')) {
        ++length;
      }
      l = redirection(length, writes, l.here_string);
      return l;
    }
    return done(Item::end);
  }

  Lexed redirection(std::size_t length, bool writes, bool here_string = false) {
    i_ += length;
    Lexed l;
    l.item = Item::redirection;
    l.writes = writes;
    l.here_string = here_string;
    return l;
  }

  // Inside a substitution quoting starts afresh; its end gives back the
  // quoting it was opened in.
  void open_substitution(bool backtick) {
    if (depth_ == kDepthRoom) {
      quote_ = Quote::none;
      return;
    }
    subs_[depth_++] = {backtick, quote_, 0};
    quote_ = Quote::none;
  }
  void close_substitution() {
    if (depth_ == 0) return;
    quote_ = subs_[--depth_].quote;
  }

  // Reads one word from i_ up to a blank or an operator outside quotes.
  void read_word() {
    const std::size_t begin = i_;
    while (i_ < v_.size()) {
      const Byte c = at(i_);
      if (quote_ == Quote::single) {
        if (c == '\'') {
          quote_ = Quote::none;
          mark_piece(begin);
          ++i_;
          continue;
        }
        word.add(static_cast<char>(c));
        ++i_;
        continue;
      }
      if (quote_ == Quote::double_) {
        if (c == '"') {
          quote_ = Quote::none;
          mark_piece(begin);
          ++i_;
          continue;
        }
        if (dialect_ == Dialect::posix) {
          if (c == '\\' && (at(i_ + 1) == '$' || at(i_ + 1) == '`' || at(i_ + 1) == '"' || at(i_ + 1) == '\\')) {
            word.add(static_cast<char>(at(i_ + 1)));
            i_ += 2;
            continue;
          }
          if (c == '`') return;
          if (c == '$') {
            if (expansion()) return;
            continue;
          }
        } else if (c == '%' || c == '!') {
          windows_expansion();
          continue;
        }
        word.add(static_cast<char>(c));
        ++i_;
        continue;
      }
      // Outside quotes.
      if (blank(c) || c == '\n') return;
      if (dialect_ == Dialect::posix) {
        if (c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>' || c == '`') {
          // $( and <( are read as operators only where a word may start.
          return;
        }
        if (c == '\\') {
          if (at(i_ + 1) == '\n') {
            i_ += 2;
            continue;
          }
          if (i_ + 1 < v_.size()) {
            word.add(static_cast<char>(at(i_ + 1)));
            word.quoted = true;
            if (i_ > begin || i_ + 2 < v_.size()) word.pieced = true;
          }
          i_ += 2;
          continue;
        }
        if (c == '\'' || c == '"') {
          word.quoted = true;
          ++i_;
          if (c == '\'') {
            quote_ = Quote::single;
          } else {
            quote_ = Quote::double_;
          }
          if (i_ - 1 > begin) word.pieced = true;
          continue;
        }
        if (c == '$') {
          if (expansion()) return;
          continue;
        }
        if (c == '*' || c == '?') {
          word.add_wild(c == '*' ? kAnyRun : kAnyByte);
          ++i_;
          continue;
        }
        if (c == '[') {
          const std::size_t close = v_.find(']', i_ + 1);
          if (close != Span::npos && close > i_ + 1 && close - i_ < 32) {
            word.add_wild(kAnyByte);
            word.pieced = true;
            i_ = close + 1;
            continue;
          }
        }
        if (c == '{' && i_ == begin) {
          if (brace_list(begin)) continue;
        }
        word.add(static_cast<char>(c));
        ++i_;
        continue;
      }
      // The Windows command interpreter.
      if (c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>') return;
      if (c == '^') {
        if (i_ + 1 < v_.size()) {
          word.add(static_cast<char>(at(i_ + 1)));
          word.pieced = true;
        }
        i_ += 2;
        continue;
      }
      if (c == '"') {
        word.quoted = true;
        if (i_ > begin) word.pieced = true;
        quote_ = Quote::double_;
        ++i_;
        continue;
      }
      if (c == '%' || c == '!') {
        windows_expansion();
        continue;
      }
      if (c == '*' || c == '?') {
        word.add_wild(c == '*' ? kAnyRun : kAnyByte);
        ++i_;
        continue;
      }
      word.add(static_cast<char>(c));
      ++i_;
    }
  }

  // A closing quote ended a piece; what follows in the same word makes it
  // pieced too.
  void mark_piece(std::size_t begin) {
    if (i_ + 1 < v_.size() && !blank(at(i_ + 1)) && at(i_ + 1) != '\n') word.pieced = true;
    (void)begin;
  }

  // {cat,/etc/passwd}: brace expansion makes the words cat /etc/passwd.
  bool brace_list(std::size_t begin) {
    const std::size_t close = v_.find('}', begin + 1);
    if (close == Span::npos) return false;
    const Span inside = v_.substr(begin + 1, close - begin - 1);
    const std::size_t comma = inside.find(',');
    if (comma == Span::npos || comma == 0 || inside.find_first_of(" \t\n{") != Span::npos) return false;
    for (const char c : inside) word.add(c == ',' ? ' ' : c);
    word.brace_list = true;
    word.brace_first = comma;
    i_ = close + 1;
    return true;
  }

  // An expansion at the '$' at i_; true when it is a substitution, which
  // ends the word here (the next call of next() opens it).
  bool expansion() {
    const Byte d = at(i_ + 1);
    if (d == '(' && at(i_ + 2) == '(') {
      // $((...)): a number.
      const std::size_t close = v_.find("))", i_ + 3);
      i_ = close == Span::npos ? v_.size() : close + 2;
      word.add_wild(kAnyRun);
      word.expanded = true;
      return false;
    }
    if (d == '(') return true;  // $(: the word stops, the reader opens it
    if (d == '\'') {
      // $'...': ANSI-C quoting.
      i_ += 2;
      word.quoted = true;
      word.pieced = true;
      while (i_ < v_.size() && at(i_) != '\'') {
        if (at(i_) == '\\' && i_ + 1 < v_.size()) {
          i_ += 1 + ansi_escape(i_ + 1);
          continue;
        }
        word.add(static_cast<char>(at(i_)));
        ++i_;
      }
      ++i_;
      return false;
    }
    if (d == '"') {
      // $"...": a translated string, otherwise as "...".
      ++i_;
      return false;
    }
    word.expanded = true;
    if (d == '{') {
      const std::size_t close = v_.find('}', i_ + 2);
      const Span inside = close == Span::npos ? v_.substr(i_ + 2) : v_.substr(i_ + 2, close - i_ - 2);
      i_ = close == Span::npos ? v_.size() : close + 1;
      variable(inside);
      return false;
    }
    std::size_t k = i_ + 1;
    if (d == '@' || d == '*' || d == '#' || d == '?' || d == '$' || d == '!' || d == '-' || (d >= '0' && d <= '9')) {
      k = i_ + 2;
    } else {
      while (k < v_.size() && (std::isalnum(at(k)) || at(k) == '_')) ++k;
    }
    if (k == i_ + 1) {
      word.add('$');
      ++i_;
      return false;
    }
    const Span name = v_.substr(i_ + 1, k - i_ - 1);
    i_ = k;
    variable(name);
    return false;
  }

  // What a variable expands to, as far as it matters here.
  void variable(Span name) {
    ++word.expansions;
    if (name == "IFS" || name.starts_with("IFS")) {
      // Expands to the blanks that split words: a word break, unless quoted.
      if (quote_ == Quote::none) {
        split_ = true;
        word.add(' ');
        return;
      }
    }
    if (name == "HOME" || name == "HOME}") {
      word.add('~');
      return;
    }
    // ${x:0:1}: one byte of a value; other slices and substitutions: some
    // bytes; anything else: a value or nothing, and nothing in the attacks
    // that hide a word with it.
    if (name.ends_with(":1") && name.find(':') != name.size() - 2) {
      word.add_wild(kAnyByte);
    } else if (name.find(':') != Span::npos || name.find('#') != Span::npos || name.find('%') != Span::npos ||
               name.find('/') != Span::npos) {
      word.add_wild(kAnyRun);
    }
    word.pieced = true;
  }

  // An escape of $'...' at k (after the backslash); returns the bytes used.
  std::size_t ansi_escape(std::size_t k) {
    const Byte c = at(k);
    auto put = [this](uint32_t code) {
      if (code > 0 && code < 0x80) {
        word.add(static_cast<char>(code));
      } else {
        word.add_wild(kAnyByte);
      }
    };
    if (c == 'x') {
      uint32_t code = 0;
      std::size_t n = 1;
      while (n <= 2 && hex_value(at(k + n)) >= 0) code = code * 16 + static_cast<uint32_t>(hex_value(at(k + n++)));
      put(code);
      return n;
    }
    if (c == 'u' || c == 'U') {
      uint32_t code = 0;
      std::size_t n = 1;
      const std::size_t most = c == 'u' ? 4 : 8;
      while (n <= most && hex_value(at(k + n)) >= 0) code = code * 16 + static_cast<uint32_t>(hex_value(at(k + n++)));
      put(code);
      return n;
    }
    if (c >= '0' && c <= '7') {
      uint32_t code = 0;
      std::size_t n = 0;
      while (n < 3 && at(k + n) >= '0' && at(k + n) <= '7') code = code * 8 + (at(k + n++) - '0');
      put(code);
      return n;
    }
    switch (c) {
      case 'n': put('\n'); break;
      case 't': put('\t'); break;
      case 'r': put('\r'); break;
      default: put(c); break;
    }
    return 1;
  }

  // %NAME%, %NAME:~a,b% and !NAME!: the interpreter's expansions.
  void windows_expansion() {
    const Byte mark = at(i_);
    const std::size_t close = v_.find(static_cast<char>(mark), i_ + 1);
    if (close == Span::npos || close == i_ + 1 || close - i_ > 64) {
      word.add(static_cast<char>(mark));
      ++i_;
      return;
    }
    const Span name = v_.substr(i_ + 1, close - i_ - 1);
    if (name.find_first_of(" \t\n&|<>\"") != Span::npos) {
      word.add(static_cast<char>(mark));
      ++i_;
      return;
    }
    i_ = close + 1;
    word.expanded = true;
    word.pieced = true;
    if (equals_lower(name, "comspec")) {
      for (const char c : Span("cmd")) word.add(c);
      return;
    }
    // %x:~a,1%: one byte of a value; other slices: some bytes; a plain
    // variable: its value, or nothing in the attacks that hide a word.
    const std::size_t slice = name.find(":~");
    if (slice == Span::npos) return;
    word.add_wild(name.ends_with(",1") ? kAnyByte : kAnyRun);
  }

 public:
  // After a word: whether an unquoted $IFS split it (then its text holds
  // blanks where the words part).
  bool split_ = false;

 private:
  struct Substitution {
    bool backtick;
    Quote quote;  // the quoting it was opened in
    int parens;   // groups open inside it
  };
  static constexpr int kDepthRoom = 32;
  Span v_;
  Dialect dialect_;
  Quote quote_;
  std::size_t i_ = 0;
  int depth_ = 0;
  Substitution subs_[kDepthRoom];  // the first depth_ are in use
};

// ---------------------------------------------------------------------------
// The reader: which words are commands, and what follows them.

class Reader {
 public:
  // start: the quoting the value is read in. Where it starts inside quotes,
  // its first word is pieced by the page's quote, not by the value.
  Reader(Span value, Dialect dialect, Lexer::Quote start)
      : lexer_(value, dialect, start), dialect_(dialect), unquoted_start_(start == Lexer::Quote::none) {}

  bool injection() {
    while (true) {
      const Lexed l = lexer_.next();
      if (l.item == Item::end) return finish_pending(Separator::none, true);
      if (l.item == Item::word) {
        if (lexer_.split_) {
          lexer_.split_ = false;
          if (split_word()) return true;
          continue;
        }
        if (word(lexer_.word)) return true;
        continue;
      }
      if (item(l)) return true;
    }
  }

 private:
  const Command* lookup(Span name) const {
    if (name.empty() || name.size() > 24) return nullptr;
    const bool windows = dialect_ == Dialect::windows;
    char lower[24];
    if (windows) {
      for (std::size_t i = 0; i < name.size(); ++i) lower[i] = static_cast<char>(ascii_lower(static_cast<Byte>(name[i])));
      name = Span(lower, name.size());
      if (name.ends_with(".exe") || name.ends_with(".com")) name.remove_suffix(4);
    }
    const std::span<const Command> table = windows ? std::span<const Command>(kWindowsCommands)
                                                   : std::span<const Command>(kUnixCommands);
    const auto found = std::lower_bound(table.begin(), table.end(), name,
                                        [](const Command& c, Span n) { return c.name < n; });
    if (found != table.end() && found->name == name) return &*found;
    return nullptr;
  }

  // A command spelled with wildcards: the first program it matches. A
  // pattern with fewer letters of its own than least (a lone ?, %x%d)
  // names nothing in particular.
  const Command* wild_lookup(Span pattern, int least) const {
    const auto letters = std::count_if(pattern.begin(), pattern.end(), [](char c) { return std::isalpha(static_cast<Byte>(c)); });
    if (letters < least) return nullptr;
    const bool windows = dialect_ == Dialect::windows;
    const std::span<const Command> table = windows ? std::span<const Command>(kWindowsCommands)
                                                   : std::span<const Command>(kUnixCommands);
    for (const Command& c : table) {
      if (c.name.size() > 1 && wild_match(pattern, c.name, windows)) return &c;
    }
    return nullptr;
  }

  // The program a command word names: by name, or by a path into one of
  // the program directories (then path is set).
  const Command* program(Span text, bool& path) const {
    path = false;
    const bool wild = has_wildcard(text);
    const std::size_t slash = text.rfind(dialect_ == Dialect::windows ? '\\' : '/');
    if (slash != Span::npos && slash > 0 && dialect_ == Dialect::posix) {
      const Span dir = text.substr(0, slash);
      bool program_dir = false;
      for (const Span d : kProgramDirectories) program_dir = program_dir || (wild ? wild_match(dir, d, false) : dir == d);
      if (!program_dir) return nullptr;
      const Span base = text.substr(slash + 1);
      const Command* c = has_wildcard(base) ? wild_lookup(base, 1) : lookup(base);
      if (c != nullptr) path = true;
      return c;
    }
    if (slash != Span::npos && dialect_ == Dialect::windows) text = text.substr(slash + 1);
    return wild ? wild_lookup(text, 2) : lookup(text);
  }

  static bool is_number(Span s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  static bool host_like(Span s) {
    if (s.find("://") != Span::npos) return true;
    const std::size_t dot = s.find('.');
    if (dot == Span::npos || dot == 0 || dot + 1 >= s.size()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
      return std::isalnum(static_cast<Byte>(c)) || c == '.' || c == '-' || c == ':' || c == '_';
    });
  }

  // Whether a word following command c is what it takes.
  bool takes(const Command& c, const Word& w) {
    const Span s = w.view();
    const bool strong = pending_strength_ == Separator::strong;
    if (s.empty()) return (w.quoted || w.expanded) && (c.takes & kFilter) == 0 && strong;
    const char first = s[0];
    if ((c.takes & kFilter) != 0) {
      // A filter is a command when it reads a file of its own choosing: a
      // path, or one spelled in pieces.
      return first == '/' || first == '~' || w.pieced || has_wildcard(s) || names_system_file(s);
    }
    if (first == '-' && s.size() > 1 && (std::isalnum(static_cast<Byte>(s[1])) || s[1] == '-')) return true;
    if (first == '/' || first == '~' || first == '.' || first == kAnyRun || first == kAnyByte) return true;
    // A variable for an argument (; echo $PATH), after a separator only a
    // shell uses: in a script's loop (do echo $i) it is the script's own.
    if ((w.expanded && strong) || w.pieced || has_wildcard(s)) return true;
    if (s.find("://") != Span::npos) return true;
    if (dialect_ == Dialect::windows) {
      if (first == '\\') return true;
      if (s.size() >= 2 && std::isalpha(static_cast<Byte>(first)) && s[1] == ':') return true;  // c:\...
      if (c.name == "if") {
        return s.find("==") != Span::npos || equals_lower(s, "exist") || equals_lower(s, "defined") ||
               equals_lower(s, "errorlevel") || equals_lower(s, "not") || equals_lower(s, "cmdextversion");
      }
    }
    if ((c.takes & kNumbers) != 0 && is_number(s)) {
      // sleep 5, but not "sleep 8 hours": the number must end the command.
      number_pending_ = true;
      return false;
    }
    if (dialect_ == Dialect::windows) {
      // net user, reg query, sc create: the subcommands that an attack sends.
      auto one_of = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return equals_lower(s, w); });
      };
      if (c.name == "net" && one_of({"user", "localgroup", "group", "view", "use", "share", "start", "stop",
                                     "accounts", "session", "config"})) {
        return true;
      }
      if (c.name == "reg" && one_of({"query", "add", "delete", "save", "export", "import", "load"})) return true;
      if (c.name == "sc" && one_of({"query", "queryex", "create", "config", "start", "stop", "delete", "qc"})) {
        return true;
      }
    }
    if ((c.takes & kWords) != 0 && pending_strength_ == Separator::strong) return true;
    if ((c.takes & kHosts) != 0 && host_like(s)) return true;
    return false;
  }

  // The shell's reserved words after which a command follows.
  static bool leads_to_command(Span word) {
    for (const Span w : {Span("if"), Span("then"), Span("else"), Span("elif"), Span("do"), Span("while"),
                         Span("until"), Span("!"), Span("{")}) {
      if (word == w) return true;
    }
    return false;
  }

  // A command word was read: what it runs decides, or the word after it.
  bool command(const Word& w) {
    Span text = w.view();
    if (w.brace_list) text = text.substr(0, w.brace_first);
    if (dialect_ == Dialect::posix && !w.quoted && leads_to_command(text)) {
      // then echo yes: the shell's grammar, as scripts pasted into a search
      // box have it; what follows is judged as after a plain '&'.
      at_command_ = true;
      introducer_ = Separator::weak;
      return false;
    }
    if (w.brace_list) {
      // {cat,/etc/passwd} runs its first word on the others.
      bool path = false;
      return program(text, path) != nullptr;
    }
    if (dialect_ == Dialect::posix && !w.quoted && text.find('=') != Span::npos && text[0] != '=') {
      // NAME=value before a command: the next word is still the command.
      at_command_ = true;
      return false;
    }
    if (dialect_ == Dialect::windows && text.starts_with('@')) text.remove_prefix(1);
    // A command's name made of variables alone ($a$b): computed to hide it.
    if (text.empty() && w.expansions >= 2) return true;
    bool path = false;
    const Command* c = program(text, path);
    if (c == nullptr) return hidden_system_file(w);
    const bool strong_position = introducer_ == Separator::strong;
    if ((c->takes & kPrefix) != 0) {
      // sudo id, env cat ..., nohup bash ...: the next word is a command,
      // and with none (; env) the prefix runs alone.
      if ((c->takes & kDistinct) != 0) return true;
      at_command_ = true;
      // xargs reads what the pipeline gives it: the command it runs is the
      // pipeline's too.
      if ((c->takes & kFilter) != 0) introducer_ = Separator::weak;
      pending_ = c;
      pending_strength_ = strong_position ? Separator::strong : Separator::weak;
      return false;
    }
    if ((c->takes & kDistinct) != 0 || path || w.pieced || has_wildcard(text) || w.expanded) return true;
    // An everyday word or a tool's name: what follows decides.
    pending_ = c;
    pending_strength_ = strong_position ? Separator::strong : Separator::weak;
    pending_after_pipe_ = after_pipe_;
    return false;
  }

  // The command before stayed an everyday word until now: a separator or the
  // end follows it, or (with word) its first argument.
  bool finish_pending(Separator, bool) {
    if (number_pending_) {
      number_pending_ = false;
      return true;
    }
    if (pending_ == nullptr) return false;
    const uint16_t takes = pending_->takes;
    pending_ = nullptr;
    if ((takes & kInterpreter) != 0 && pending_after_pipe_) return true;
    return (takes & kAlone) != 0 && pending_strength_ == Separator::strong;
  }

  bool word(const Word& w) {
    number_pending_ = false;
    // () { ...; } where a command may start, and :() { ...; }: the
    // Shellshock prefix and the fork bomb :(){ :|:& };:. A function named
    // otherwise is read by its body, which holds commands like any other;
    // that keeps function() { ... } of a script in a search box apart.
    if (after_empty_parens_) {
      after_empty_parens_ = false;
      if (w.view() == "{" && !w.quoted) {
        if (definition_) return true;
        at_command_ = true;  // the body's first command
        return false;
      }
    }
    last_open_group_ = false;
    at_boundary_ = false;
    last_colon_ = w.view() == ":" && !w.quoted;
    // f() { ... }: a function named where a command starts after a
    // separator; after an open parenthesis it is a script's
    // (setTimeout(function() {...})).
    last_named_ = at_command_ && !command_from_group_ && !w.quoted;
    const bool first = first_word_;
    first_word_ = false;
    if (pending_ != nullptr) {
      const Command* c = pending_;
      pending_ = nullptr;
      if (takes(*c, w)) return true;
      // A filter's pattern comes before its files: grep root /etc/passwd.
      if ((c->takes & kFilter) != 0 && (c->takes & kPrefix) == 0) pending_ = c;
    }
    if (redirect_ != Redirect::none) {
      const Redirect kind = redirect_;
      redirect_ = Redirect::none;
      if (kind == Redirect::here_string) return false;
      return redirection_target(w, kind == Redirect::write);
    }
    if (at_command_) {
      at_command_ = false;
      return command(w);
    }
    // The value's own first word is an argument, unless the value is the
    // whole command line: a command spelled in pieces or by its path says
    // it is.
    if (first && unquoted_start_ && (w.pieced || has_wildcard(w.view()))) {
      bool path = false;
      if (program(w.view(), path) != nullptr) return true;
    }
    // An argument: a system file named in pieces or with wildcards.
    return hidden_system_file(w);
  }

  // $IFS split the word: its parts are words of their own.
  bool split_word() {
    const Word whole = lexer_.word;
    Span rest = whole.view();
    while (!rest.empty()) {
      const std::size_t blank = rest.find(' ');
      Word part;
      part.pieced = true;
      for (const char c : rest.substr(0, blank)) part.add(c);
      rest = blank == Span::npos ? Span() : rest.substr(blank + 1);
      if (part.length == 0) continue;
      if (word(part)) return true;
    }
    return false;
  }

  bool hidden_system_file(const Word& w) const {
    if (!(w.pieced || w.expanded || has_wildcard(w.view()) || w.quoted)) return false;
    const Span text = w.view();
    if (has_wildcard(text)) {
      // A wildcard path: with a separator and a letter of its own, or it
      // names nothing in particular (5 * 3).
      const bool letter = std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<Byte>(c)); });
      if (!letter || text.find_first_of("/\\") == Span::npos) return false;
      for (const Span file : kSystemFiles) {
        if (wild_match(text, file, dialect_ == Dialect::windows)) return true;
      }
      return false;
    }
    return w.pieced && names_system_file(text);
  }

  bool redirection_target(const Word& w, bool writes) const {
    const Span text = w.view();
    if (text.starts_with("/dev/tcp/") || text.starts_with("/dev/udp/")) return true;
    if (names_system_file(text) || hidden_system_file(w)) return true;
    if (writes) {
      // A file the web server would run.
      for (const Span ext : {Span(".php"), Span(".phtml"), Span(".jsp"), Span(".jspx"), Span(".asp"),
                             Span(".aspx"), Span(".cgi"), Span(".pl"), Span(".sh")}) {
        if (text.size() > ext.size() && text.ends_with(ext)) return true;
      }
    }
    return false;
  }

  bool item(const Lexed& l) {
    const bool after_open_group = last_open_group_;
    last_open_group_ = false;
    if (l.item != Item::close_group) after_empty_parens_ = false;
    const bool named_for_a_definition = at_boundary_ || last_colon_ || last_named_;
    at_boundary_ = l.item == Item::separator;
    last_colon_ = false;
    last_named_ = false;
    if (l.item == Item::separator || l.item == Item::open_substitution) command_from_group_ = false;
    switch (l.item) {
      case Item::separator:
        if (finish_pending(l.separator, false)) return true;
        at_command_ = true;
        introducer_ = l.separator;
        after_pipe_ = l.pipe;
        redirect_ = Redirect::none;
        return false;
      case Item::open_substitution:
        if (finish_pending(Separator::strong, false)) return true;
        redirect_ = Redirect::none;
        at_command_ = true;
        introducer_ = Separator::strong;
        return false;
      case Item::close_substitution:
        if (finish_pending(Separator::none, false)) return true;
        at_command_ = false;
        return false;
      case Item::open_group:
        pending_ = nullptr;
        at_command_ = true;
        command_from_group_ = true;
        last_open_group_ = true;
        definition_open_ = named_for_a_definition;
        return false;
      case Item::close_group:
        after_empty_parens_ = after_open_group;
        definition_ = after_open_group && definition_open_;
        at_command_ = false;
        return finish_pending(Separator::strong, false);
      case Item::redirection:
        // An interpreter fed from a here-string or a file runs it (bash<<<'id',
        // sh < x); cat</etc/passwd: an everyday command word with a
        // redirection is a command.
        if (pending_ != nullptr && (pending_->takes & kInterpreter) != 0 && !l.writes) return true;
        if (finish_pending(Separator::strong, false)) return true;
        redirect_ = l.here_string ? Redirect::here_string : (l.writes ? Redirect::write : Redirect::read);
        return false;
      default:
        return false;
    }
  }

  enum class Redirect : uint8_t { none, read, write, here_string };

  Lexer lexer_;
  Dialect dialect_;
  bool unquoted_start_;
  bool number_pending_ = false;  // a command was given a number: it counts if the command ends there
  bool at_command_ = false;
  Separator introducer_ = Separator::none;
  const Command* pending_ = nullptr;
  Separator pending_strength_ = Separator::none;
  bool pending_after_pipe_ = false;
  bool after_pipe_ = false;  // the command position was opened by a pipe
  Redirect redirect_ = Redirect::none;
  bool first_word_ = true;
  bool last_open_group_ = false;
  bool after_empty_parens_ = false;
  bool definition_open_ = false;  // the open group followed what a definition is named
  bool definition_ = false;       // the empty parentheses just read were such a one
  bool at_boundary_ = true;  // at the value's start or right after a separator
  bool last_colon_ = false;  // the last word was ':'
  bool last_named_ = false;  // the last word stood where a command starts after a separator
  bool command_from_group_ = false;  // the command position was opened by '('
};

bool shell_injection(Span value, Dialect dialect, Lexer::Quote start) {
  Reader reader(value, dialect, start);
  return reader.injection();
}

// ---------------------------------------------------------------------------
// Mail and IMAP servers

bool word_is(Span line, std::size_t& at, std::string_view word) {
  if (line.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(static_cast<Byte>(line[at + i])) != static_cast<Byte>(word[i])) return false;
  }
  at += word.size();
  return true;
}

// One line after a line break, as an SMTP, POP3 or IMAP server or a mail
// header reads it. The servers take their verbs in any case; the verbs are
// words of prose too (Data, User bob, 1 Copy the file), so only the
// capitals that the protocols' own texts and the attacks write count.
bool mail_command(Span line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty()) return false;
  for (const std::string_view verb : {"DATA", "QUIT", "RSET", "NOOP", "STARTTLS", "CAPA", "STLS"}) {
    if (line == verb) return true;
  }
  if (line.starts_with("MAIL FROM:") || line.starts_with("RCPT TO:")) return true;
  for (const std::string_view verb : {"HELO ", "EHLO ", "VRFY ", "EXPN ", "AUTH ", "USER ", "PASS ", "RETR ", "DELE "}) {
    if (line.starts_with(verb) && line.size() > verb.size() && line.find(' ', verb.size()) == Span::npos) return true;
  }
  // A Bcc header added to the message: the copy nobody sees. (To, From
  // and Cc lines are also what a quoted reply holds.)
  std::size_t at = 0;
  if (word_is(line, at, "bcc:") && line.find('@', at) != Span::npos) return true;
  // IMAP: a tag with a digit in it (or . or *), then a command.
  const std::size_t space = line.find(' ');
  if (space == Span::npos || space == 0 || space > 12) return false;
  const Span tag = line.substr(0, space);
  const bool tag_like = tag == "." || tag == "*" ||
                        (std::all_of(tag.begin(), tag.end(), [](char c) { return std::isalnum(static_cast<Byte>(c)); }) &&
                         std::any_of(tag.begin(), tag.end(), [](char c) { return c >= '0' && c <= '9'; }));
  if (!tag_like) return false;
  for (const std::string_view command :
       {"LOGIN", "LOGOUT", "SELECT", "EXAMINE", "CREATE", "DELETE", "RENAME", "SUBSCRIBE", "LIST", "LSUB",
        "STATUS", "APPEND", "EXPUNGE", "SEARCH", "FETCH", "STORE", "COPY", "MOVE", "UID", "CAPABILITY",
        "AUTHENTICATE", "NAMESPACE", "GETQUOTA", "SETACL", "GETACL"}) {
    const Span rest = line.substr(space + 1);
    if (rest.starts_with(command) && (rest.size() == command.size() || rest[command.size()] == ' ')) return true;
  }
  return false;
}

bool mail_injection(Span value) {
  std::size_t line = value.find('\n');
  while (line != Span::npos) {
    const std::size_t next = value.find('\n', line + 1);
    const Span text = value.substr(line + 1, next == Span::npos ? Span::npos : next - line - 1);
    if (mail_command(text)) return true;
    line = next;
  }
  return false;
}

}  // namespace

DetectorVerdict shell_detect(Span value, DetectorScratch& /*scratch*/) {
  using Quote = Lexer::Quote;
  const uint32_t classes = byte_classes(value);
  if (shell_injection(value, Dialect::posix, Quote::none)) return DetectorVerdict::refuse;
  if ((classes & kSingleQuote) != 0 && shell_injection(value, Dialect::posix, Quote::single)) return DetectorVerdict::refuse;
  const bool double_quote = (classes & kDoubleQuote) != 0;
  if (double_quote && shell_injection(value, Dialect::posix, Quote::double_)) return DetectorVerdict::refuse;
  // The interpreter's own signs: its separators, expansions and escape.
  if ((classes & (kAmpersand | kPipe | kNewline | kPercent | kBang | kCaret)) != 0) {
    if (shell_injection(value, Dialect::windows, Quote::none)) return DetectorVerdict::refuse;
    if (double_quote && shell_injection(value, Dialect::windows, Quote::double_)) return DetectorVerdict::refuse;
  }
  if ((classes & kNewline) != 0 && mail_injection(value)) return DetectorVerdict::refuse;
  return DetectorVerdict::pass;
}

}  // namespace bastivo
