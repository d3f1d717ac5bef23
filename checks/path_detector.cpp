#include "checks/path_detector.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "base/ascii.h"

namespace bastivo {

namespace {

using Byte = unsigned char;

// Trees at the root of a Unix system that no web request has business
// with (a trailing '/': the tree; none: the file and what it may hold).
constexpr std::string_view kSystemTrees[] = {
    "/etc/", "/proc/self/", "/proc/thread-self/", "/proc/version", "/proc/cpuinfo", "/proc/meminfo",
    "/proc/mounts", "/proc/net/", "/proc/sched_debug", "/proc/cmdline", "/proc/environ", "/proc/kallsyms",
    "/proc/modules", "/proc/partitions", "/proc/sys/", "/proc/config.gz", "/proc/kcore", "/sys/class/",
    "/sys/kernel/", "/sys/devices/", "/sys/fs/", "/sys/firmware/", "/sys/module/", "/sys/block/", "/sys/bus/",
    "/sys/power/", "/sys/hypervisor/", "/sys/dev/", "/dev/tcp/", "/dev/udp/", "/dev/fd/", "/dev/mem",
    "/dev/kmem", "/dev/port", "/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/urandom", "/dev/random",
    "/dev/zero", "/dev/shm/", "/root/", "/boot/grub", "/boot/config", "/boot/system.map", "/boot/vmlinuz",
    "/boot/initrd", "/var/log/", "/var/run/secrets/", "/run/secrets/", "/var/spool/cron", "/var/lib/mysql/",
    "/var/lib/postgresql/", "/var/lib/docker/", "/var/mail/", "/var/backups/", "/usr/local/etc/",
    "/usr/local/apache2/conf/", "/usr/local/nginx/conf/", "/opt/lampp/etc/",
};

// The files of those trees that a path names also without its root.
constexpr std::string_view kRelativeFiles[] = {
    "/etc/passwd", "/etc/shadow", "/etc/group", "/etc/hosts", "/etc/hostname", "/etc/issue", "/etc/sudoers",
    "/etc/crontab", "/etc/os-release", "/proc/self/", "/proc/version",
};

// The first segments of the trees above.
constexpr std::string_view kTreeRoots[] = {"/etc", "/proc", "/sys", "/dev", "/root", "/boot", "/var", "/run", "/usr", "/opt"};

// Dot-directories and dot-files with secrets: credentials and keys, shell
// histories, version control metadata, environment files, and the settings
// of editors, coding assistants, CI and deployment tools. Matched as a
// whole segment; a trailing '*' matches any segment that starts so
// (.env.local, .aider.conf.yml). WEB-INF and META-INF, a Java
// application's own, are matched beside them.
constexpr auto kSecretNames = [] {
  auto names = std::to_array<std::string_view>({
      ".aider*", ".aws", ".azure", ".bash_history", ".boto", ".bzr", ".cargo",
      ".circleci", ".claude", ".codeium", ".composer", ".config", ".continue", ".cursor", ".devcontainer",
      ".docker", ".dockercfg", ".ds_store", ".env", ".env.*", ".firebase", ".firebaserc", ".gcloud", ".gemini",
      ".git", ".git-credentials", ".gitconfig", ".github", ".gitlab", ".gitlab-ci.yml", ".gnupg", ".gradle",
      ".hg", ".hgrc", ".htpasswd", ".idea", ".kiro", ".kube", ".m2", ".my.cnf", ".mysql_history", ".netrc",
      ".npmrc", ".pgpass", ".psql_history", ".pypirc", ".python_history", ".roo", ".s3cfg",
      ".serverless", ".sh_history", ".ssh", ".svn", ".terraform", ".terraformrc", ".travis.yml", ".vercel",
      ".viminfo", ".vs", ".vscode", ".windsurf", ".wrangler", ".yarnrc", ".zed", ".zsh_history",
  });
  std::sort(names.begin(), names.end());
  return names;
}();

// Windows system files and trees, matched as a run of whole segments
// anywhere in a path (Windows paths begin at any drive or share).
constexpr std::string_view kWindowsPaths[] = {
    "windows/win.ini", "windows/system.ini", "winnt/win.ini", "winnt/system.ini", "boot.ini",
    "windows/system32/config/", "winnt/system32/config/", "windows/system32/drivers/etc/",
    "winnt/system32/drivers/etc/", "windows/repair/", "winnt/repair/", "windows/panther/", "windows/debug/",
    "windows/system32/inetsrv/config/", "windows/iis.log", "inetpub/wwwroot/web.config", "inetpub/logs/",
    "ntuser.dat", "autoexec.bat", "pagefile.sys", "hiberfil.sys", "system32/config/sam", "win.ini", "system.ini",
    "winnt/",
};

// The first segments of the Windows paths above.
constexpr std::string_view kWindowsFirst[] = {"windows", "winnt", "boot.ini", "system32", "inetpub", "ntuser.dat",
                                              "autoexec.bat", "pagefile.sys", "hiberfil.sys", "win.ini", "system.ini"};

// A path folded: lower case, '/' between segments, rooted at '/' or '~'.
struct Folded {
  Span path;
  bool home = false;  // at a home directory (~, %USERPROFILE%)
  int climbs = 0;  // ".." segments that went above the start
  bool rooted = false;  // at the system's root (/, a drive, a share, file:)
  bool dot_dot = false;  // it has a ".." segment at all
  bool parameter_dots = false;  // ..;x: dots that only a server dropping path parameters takes for ".."
};

bool slash_at(Span text, std::size_t i, std::size_t& width) {
  const Byte c = static_cast<Byte>(text[i]);
  width = 1;
  if (c == '/' || c == '\\') return true;
  // U+2215 DIVISION SLASH and U+2044 FRACTION SLASH, which some servers
  // take for '/'.
  if (c == 0xE2 && i + 2 < text.size()) {
    const Byte b = static_cast<Byte>(text[i + 1]);
    const Byte d = static_cast<Byte>(text[i + 2]);
    if ((b == 0x88 && d == 0x95) || (b == 0x81 && d == 0x84)) {
      width = 3;
      return true;
    }
  }
  return false;
}

bool starts_lower(Span text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(static_cast<Byte>(text[i])) != static_cast<Byte>(prefix[i])) return false;
  }
  return true;
}

// Folds path into out (room bytes, at least 2); a path that does not fit
// is folded as far as it fits.
Folded fold(Span path, char* out, std::size_t room) {
  Folded f;
  std::size_t n = 0;
  std::size_t i = 0;
  auto put = [&](std::string_view text) {
    for (const char c : text) {
      if (n < room) out[n++] = c;
    }
  };
  if (starts_lower(path, "file:")) {
    i = 5;
    if (path.substr(i, 2) == "//") {
      i += 2;
      // file://host/path: the host is the machine itself.
      while (i < path.size() && path[i] != '/' && path[i] != '\\') ++i;
    }
    f.rooted = true;
  }
  if (i == 0 && starts_lower(path, "~")) {
    ++i;
    while (i < path.size() && path[i] != '/' && path[i] != '\\') ++i;  // ~user
    put("~");
    f.home = true;
  } else if (i == 0 && path.size() >= 2 && std::isalpha(static_cast<Byte>(path[0])) && path[1] == ':' &&
             (path.size() == 2 || path[2] == '/' || path[2] == '\\')) {
    i = 2;
    f.rooted = true;
  } else if (i == 0 && path.starts_with('%')) {
    const std::size_t close = path.find('%', 1);
    if (close != Span::npos) {
      const Span name = path.substr(1, close - 1);
      if (equals_lower(name, "systemroot") || equals_lower(name, "windir")) {
        put("/windows");
        f.rooted = true;
        i = close + 1;
      } else if (equals_lower(name, "userprofile") || equals_lower(name, "homepath") ||
                 equals_lower(name, "home")) {
        put("~");
        f.home = true;
        i = close + 1;
      } else if (equals_lower(name, "systemdrive")) {
        f.rooted = true;
        i = close + 1;
      }
    }
  }
  std::size_t width = 1;
  if (i < path.size() && slash_at(path, i, width) && n == 0) f.rooted = true;
  while (i < path.size()) {
    if (slash_at(path, i, width)) {
      i += width;
      continue;
    }
    // One segment, up to the next separator. Most segments are a name and
    // nothing else: the byte by byte work is done for the few others.
    std::size_t end = i;
    bool unusual = false;
    while (end < path.size()) {
      const Byte c = static_cast<Byte>(path[end]);
      if (c == '/' || c == '\\' || c == '\0') break;
      if (c == 0xE2 && slash_at(path, end, width)) break;
      unusual = unusual || c == ';' || c == ':' || c >= 0x80;
      ++end;
    }
    Span segment = path.substr(i, end - i);
    const bool stop = end < path.size() && path[end] == '\0';
    i = end;
    std::size_t parameters = Span::npos;
    if (unusual) {
      // Tomcat's path parameters (..;jsessionid=x) and Windows' streams
      // (boot.ini::$DATA).
      parameters = segment.find(';');
      segment = segment.substr(0, parameters);
      segment = segment.substr(0, segment.find(':'));
      // Dots followed by bytes of a broken UTF-8 sequence (..\xC0) are dots
      // to the servers that drop what they cannot decode.
      if (!segment.empty() && segment[0] == '.') {
        const std::size_t last_dot = segment.find_first_not_of('.');
        if (last_dot != Span::npos && last_dot >= 2 &&
            segment.find_first_not_of("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f"
                                      "\xc0\xc1\xe0\xf0",
                                      last_dot) == Span::npos) {
          segment = segment.substr(0, last_dot);
        }
      }
    }
    const bool dots = !segment.empty() && (segment[0] == '.' || segment[0] == ' ') &&
                      segment.find_first_not_of(". ") == Span::npos;
    if (dots && parameters != Span::npos && segment.size() >= 2) f.parameter_dots = true;
    // Windows drops a name's trailing dots and spaces.
    if (!dots) {
      while (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) segment.remove_suffix(1);
    }
    const std::size_t dot_count = dots ? static_cast<std::size_t>(std::count(segment.begin(), segment.end(), '.')) : 0;
    if (segment.empty() || (dots && dot_count == 1)) {
      // "." and empty segments
    } else if (dots) {
      // "..", and the "...." that a filter removing "../" once leaves as "..".
      f.dot_dot = true;
      const std::size_t last = n == 0 ? Span::npos : Span(out, n).rfind('/');
      if (last == Span::npos || (n == 1 && out[0] == '~')) {
        ++f.climbs;
        if (n > 0 && out[0] != '~') n = 0;
      } else {
        n = last;
      }
    } else {
      put("/");
      for (const char c : segment) {
        if (n < room) out[n++] = static_cast<char>(ascii_lower(static_cast<Byte>(c)));
      }
    }
    if (stop) break;
  }
  f.path = Span(out, n);
  return f;
}

bool segments_start(Span path, std::string_view tree) {
  if (!path.starts_with(tree)) return false;
  if (tree.ends_with('/')) return true;
  return path.size() == tree.size() || path[tree.size()] == '/' || path[tree.size()] == '.' ||
         path[tree.size()] == '-';
}

bool secret_segment(Span segment) {
  if (segment == "web-inf" || segment == "meta-inf") return true;
  if (segment.size() < 2 || segment[0] != '.') return false;
  if (std::binary_search(kSecretNames.begin(), kSecretNames.end(), segment)) return true;
  for (const Span name : kSecretNames) {
    if (name.ends_with('*') && segment.starts_with(name.substr(0, name.size() - 1))) return true;
  }
  return false;
}

// Whether a folded path names what the rules refuse.
// Whether a folded path names what the rules refuse. whole: the path is
// the whole value, not a word of prose.
bool sensitive(const Folded& f, bool whole) {
  const Span path = f.path;
  // Above its start, or a path from the root that spells a climb out at
  // all (no client sends one: they fold them before sending), or one that
  // climbs only for a server that drops path parameters.
  if (f.climbs > 0 || (f.rooted && f.dot_dot) || f.parameter_dots) return true;
  // Most paths start with none of the system trees' first segments: the
  // trees are compared only with those that do.
  // A path that does not start at a root names a system tree only by one
  // of its files (etc/passwd); as a tree its names are ordinary ones
  // (root/electronics, var/x). So does a path that prose mentions (how to
  // edit /etc/nginx/nginx.conf): the whole value is a request for it.
  const bool anchored = f.rooted || f.home;
  const Span first = path.substr(0, path.find('/', 1));
  if (std::any_of(std::begin(kTreeRoots), std::end(kTreeRoots), [first](Span root) { return first == root; })) {
    if (!anchored || !whole) {
      return std::any_of(std::begin(kRelativeFiles), std::end(kRelativeFiles),
                         [path](Span file) { return segments_start(path, file); });
    }
    for (const Span tree : kSystemTrees) {
      if (segments_start(path, tree)) return true;
    }
    // /proc/<pid>/: another process's files.
    if (path.starts_with("/proc/")) {
      std::size_t k = 6;
      while (k < path.size() && path[k] >= '0' && path[k] <= '9') ++k;
      if (k > 6 && (k == path.size() || path[k] == '/')) return true;
    }
  }
  // Segment by segment: secret names, and Windows runs of segments.
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t next = path.find('/', i + 1);
    const std::size_t begin = path[i] == '/' ? i + 1 : i;
    const Span segment = path.substr(begin, next == Span::npos ? Span::npos : next - begin);
    // A secret reached from a root, or named first by a whole value
    // (.env, .git/config); a path of a repository's that prose mentions
    // (docs say .github/workflows/ci.yml) is no request for it.
    // In prose a secret directory is a place someone asks about (~/.ssh
    // permissions); a file in it is a request for the file.
    if ((anchored || (whole && begin <= 1)) && (whole || next != Span::npos) && secret_segment(segment)) return true;
    if (std::any_of(std::begin(kWindowsFirst), std::end(kWindowsFirst), [segment](Span w) { return segment == w; })) {
      const Span rest = path.substr(begin);
      for (const Span windows : kWindowsPaths) {
        if (segments_start(rest, windows)) return true;
      }
    }
    if (next == Span::npos) break;
    i = next;
  }
  return false;
}

// Whether a word is worth folding as a path. A name with no separator
// (.env) is one only as a whole value: in prose it is a name mentioned.
bool path_like(Span word, bool whole) {
  if (word.empty()) return false;
  if (word[0] == '~' || word[0] == '%' || (whole && word.find('.') != Span::npos)) return true;
  static constexpr ByteSet kSlashes = byte_set("/\\");
  if (holds_any(word, kSlashes)) return true;
  for (std::size_t i = word.find('\xE2'); i != Span::npos; i = word.find('\xE2', i + 1)) {
    std::size_t width = 1;
    if (slash_at(word, i, width)) return true;
  }
  return false;
}

// A URL of another scheme than file: is an address, not a file here.
bool other_url(Span word) {
  std::size_t i = 0;
  while (i < word.size() && (std::isalnum(static_cast<Byte>(word[i])) || word[i] == '+' || word[i] == '-' ||
                             word[i] == '.')) {
    ++i;
  }
  return i > 1 && word.substr(i, 3) == "://" && !starts_lower(word, "file:");
}

// Whether a word reads as a plain path that folds to itself (only names
// and '/', no dot segment, no byte that folding changes) and names none of
// the trees and names above: most paths, which then need no fold.
bool plain_and_harmless(Span word) {
  static constexpr ByteSet kFolded = [] {
    ByteSet set = byte_set("\\~%:;");
    for (unsigned c = 0; c < 0x20; ++c) set.bits[0] |= uint64_t{1} << c;
    for (unsigned c = 0x80; c < 256; ++c) set.bits[c >> 6] |= uint64_t{1} << (c & 63);
    return set;
  }();
  if (holds_any(word, kFolded)) return false;
  char lower[16];
  bool first = true;
  std::size_t i = 0;
  while (i < word.size()) {
    while (i < word.size() && word[i] == '/') ++i;
    const std::size_t end = std::min(word.find('/', i), word.size());
    const Span segment = word.substr(i, end - i);
    i = end;
    if (segment.empty()) continue;
    if (segment[0] == '.' || segment.back() == '.' || segment.back() == ' ') return false;
    const bool was_first = first;
    first = false;
    if (segment.size() > sizeof lower) continue;
    for (std::size_t k = 0; k < segment.size(); ++k) lower[k] = static_cast<char>(ascii_lower(static_cast<Byte>(segment[k])));
    const Span name(lower, segment.size());
    if (was_first && std::any_of(std::begin(kTreeRoots), std::end(kTreeRoots),
                                 [name](Span root) { return name == root.substr(1); })) {
      return false;
    }
    if (name == "web-inf" || name == "meta-inf" ||
        std::any_of(std::begin(kWindowsFirst), std::end(kWindowsFirst), [name](Span w) { return name == w; })) {
      return false;
    }
  }
  return true;
}

bool word_sensitive(Span word, bool whole, char* buffer, std::size_t room) {
  if (!path_like(word, whole) || other_url(word)) return false;
  if (plain_and_harmless(word)) return false;
  return sensitive(fold(word, buffer, room), whole);
}

// The bytes that part the words of a value.
constexpr std::array<bool, 256> kDelimiters = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= ' '; ++c) table[c] = true;
  for (const char c : std::string_view("\"'<>|,()`{}[]=&")) table[static_cast<Byte>(c)] = true;
  return table;
}();

bool delimiter(Byte c) { return kDelimiters[c]; }

}  // namespace

// Whether the value can hold a path at all: a separator, a root (~, a
// drive or scheme's colon, %VARIABLE%), a dot-dot, a leading dot, or a
// Windows system file's name. Most values with a dot are names and
// numbers (john.doe, 3.5, v1.2).
bool may_hold_path(Span value, uint32_t classes) {
  if ((classes & (kSlash | kBackslash | kTilde | kPercent | kColon | kHigh)) != 0) return true;
  if (value.starts_with('.') || value.find("..") != Span::npos) return true;
  const std::size_t dot = value.rfind('.');
  if (dot == Span::npos) return false;
  const Span extension = value.substr(dot);
  return equals_lower(extension, ".ini") || equals_lower(extension, ".dat") || equals_lower(extension, ".bat") ||
         equals_lower(extension, ".sys");
}

DetectorVerdict path_detect(Span value, DetectorScratch& scratch) {
  const uint32_t classes = byte_classes(value);
  if ((classes & kDot) == 0 && (classes & (kSlash | kBackslash | kTilde | kPercent | kColon | kHigh)) == 0) {
    return DetectorVerdict::pass;
  }
  if (!may_hold_path(value, classes)) return DetectorVerdict::pass;
  // The value whole (a path with blanks in it, C:\\Program Files\\...), then
  // each word of it. A value with blanks reads as prose: what it names it
  // mentions (.vscode/settings.json format on save).
  const bool one_word = (classes & (kBlank | kNewline)) == 0;
  if (word_sensitive(value, one_word, scratch.buffer, sizeof scratch.buffer)) return DetectorVerdict::refuse;
  if ((classes & kWordEnd) == 0) return DetectorVerdict::pass;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && delimiter(static_cast<Byte>(value[i]))) ++i;
    std::size_t end = i;
    while (end < value.size() && !delimiter(static_cast<Byte>(value[end]))) ++end;
    if (end > i && word_sensitive(value.substr(i, end - i), false, scratch.buffer, sizeof scratch.buffer)) {
      return DetectorVerdict::refuse;
    }
    i = end;
  }
  return DetectorVerdict::pass;
}

bool names_system_file(Span path) {
  char buffer[512];
  if (path.size() > sizeof buffer) path = path.substr(0, sizeof buffer);
  return word_sensitive(path, true, buffer, sizeof buffer);
}

}  // namespace bastivo
