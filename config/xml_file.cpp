#include "config/xml_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace bastivo {

namespace {

// What is wrong with a file that is no site document.
enum class SiteDocumentFault { none, unparsed, empty, wrong_root };

XmlDocument read_document(const char* path, SiteDocumentFault& fault, std::string& problem) {
  fault = SiteDocumentFault::none;
  xmlInitParser();
  xmlResetLastError();
  // The callers' diagnostics are the report; the library's own lines about
  // the same problem would only repeat them in other words. No network
  // access: the files are local and must stay so. Lines past 65535 keep
  // their numbers, which the findings name.
  XmlDocument doc(
      xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES));
  if (!doc) {
    fault = SiteDocumentFault::unparsed;
    // The parser's message for a file it cannot open names neither the
    // cause nor the file the administrator knows; the system's does.
    if (access(path, R_OK) != 0) {
      problem = errno == ENOENT ? "it does not exist" : std::string("it cannot be read: ") + std::strerror(errno);
      return nullptr;
    }
    const xmlError* error = xmlGetLastError();
    if (error == nullptr || error->message == nullptr) {
      problem = "it cannot be read";
    } else {
      std::string message = error->message;
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
      problem = error->line > 0 ? "line " + std::to_string(error->line) + ": " + message : message;
    }
    return nullptr;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) {
    fault = SiteDocumentFault::empty;
    problem = "the document is empty";
    return nullptr;
  }
  if (xmlStrcmp(root->name, BAD_CAST "site") != 0) {
    fault = SiteDocumentFault::wrong_root;
    problem = std::string("its root element is <") + reinterpret_cast<const char*>(root->name) + ">, not <site>";
    return nullptr;
  }
  return doc;
}

}  // namespace

XmlDocument read_site_document(const char* path, std::string& problem) {
  SiteDocumentFault fault;
  return read_document(path, fault, problem);
}

XmlDocument parse_site_document(const char* path, std::string* problem) {
  SiteDocumentFault fault;
  std::string phrase;
  XmlDocument doc = read_document(path, fault, phrase);
  switch (fault) {
    case SiteDocumentFault::none:
      break;
    case SiteDocumentFault::unparsed:
      std::fputs("Document not parsed successfully. \n", stderr);
      break;
    case SiteDocumentFault::empty:
      std::fputs("empty document\n", stderr);
      break;
    case SiteDocumentFault::wrong_root:
      std::fputs("document of the wrong type, root node != site", stderr);
      break;
  }
  if (problem != nullptr) *problem = phrase;
  return doc;
}

bool xml_named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

XmlText xml_attribute(const xmlNode* node, const char* name) {
  return XmlText(xmlGetProp(node, BAD_CAST name));
}

bool xml_equals(const XmlText& text, const char* expected) {
  return text && std::strcmp(xml_chars(text), expected) == 0;
}

XmlOutput::XmlOutput() {
  // Learning writes the profile from the engine thread; the library must
  // have made its global state before two threads use it.
  xmlInitParser();
  buffer_.reset(xmlBufferCreate());
  if (!buffer_) return;
  writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
  if (!writer_) return;
  ok_ = xmlTextWriterSetIndent(writer_.get(), 1) == 0 &&
        xmlTextWriterSetIndentString(writer_.get(), BAD_CAST " ") == 0 &&
        xmlTextWriterStartDocument(writer_.get(), "1.0", nullptr, nullptr) >= 0;
}

// The writer goes first: releasing it flushes into the buffer it writes to.
XmlOutput::~XmlOutput() { writer_.reset(); }

void XmlOutput::start(const char* element) {
  if (ok_) ok_ = xmlTextWriterStartElement(writer_.get(), BAD_CAST element) >= 0;
}

void XmlOutput::attribute(const char* name, const char* value) {
  if (ok_) ok_ = xmlTextWriterWriteAttribute(writer_.get(), BAD_CAST name, BAD_CAST value) >= 0;
}

void XmlOutput::attribute(const char* name, long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", value);
  attribute(name, text);
}

void XmlOutput::end() {
  if (ok_) ok_ = xmlTextWriterEndElement(writer_.get()) >= 0;
}

int XmlOutput::finish() {
  if (!ok_) return -1;
  int count = xmlTextWriterEndDocument(writer_.get());
  writer_.reset();
  ok_ = false;  // the writer is gone; nothing more can be written
  return count < 0 ? -1 : count;
}

std::string_view XmlOutput::data() const {
  if (!buffer_) return {};
  return std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                          static_cast<std::size_t>(xmlBufferLength(buffer_.get())));
}

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the rename itself durable. A failure here leaves a correct file that
// may only fall back to the old one after a crash, so it is not an error.
void sync_directory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The file a path names once symbolic links are followed, also a link whose
// target does not exist yet. Renaming over the link itself would put a
// plain file in its place and leave the file it pointed to as it was.
// Returns false for a loop of links.
bool follow_links(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return false;
    link.resize(static_cast<std::size_t>(n));
    if (!link.empty() && link.front() != '/') {
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) link = path.substr(0, slash + 1) + link;
    }
    path = link;
  }
  return false;
}

// The directory part of path with its slash ("" for a bare name) and the
// last component.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Makes the temporary file for a save of target and locks it, so that a
// start that sweeps leftovers (sweep_save_leftovers) leaves it alone while
// this process lives. Returns the descriptor with temporary set to its
// name, or -1.
int make_temporary(const std::string& target, std::string& temporary) {
  const auto [dir, name] = split_path(target);
  // A sweep may take the file in the moment between its making and the
  // lock: then the name no longer leads to it, and another is made.
  for (int attempt = 0; attempt < 5; ++attempt) {
    temporary = dir + saving_prefix(name) + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat made {};
    struct stat named {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &made) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// Whether name is six characters of mkstemp's alphabet followed by nothing.
bool temporary_suffix(std::string_view name) {
  return name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// Removes the marked file name in dir if no living save holds it (it holds
// the lock of make_temporary). Returns whether it was removed.
bool remove_unheld(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    removed = ::unlinkat(dir, name, 0) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace

std::string saving_prefix(std::string_view file_name) { return "." + std::string(file_name) + ".saving-"; }

SaveLeftovers sweep_save_leftovers(const std::string& path) {
  SaveLeftovers result;
  std::string target(path);
  if (target.empty() || !follow_links(target)) return result;
  const auto [dir, name] = split_path(target);
  result.directory = dir.empty() ? "." : dir.substr(0, dir.size() > 1 ? dir.size() - 1 : 1);
  DIR* stream = ::opendir(result.directory.c_str());
  if (stream == nullptr) return result;
  const std::string marked = saving_prefix(name);
  const std::string older = name + ".";
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view found(entry->d_name);
    if (found.substr(0, marked.size()) == marked && temporary_suffix(found.substr(marked.size()))) {
      if (remove_unheld(::dirfd(stream), entry->d_name)) result.removed.emplace_back(found);
    } else if (found.substr(0, older.size()) == older && temporary_suffix(found.substr(older.size()))) {
      result.kept.emplace_back(found);
    }
  }
  ::closedir(stream);
  std::sort(result.removed.begin(), result.removed.end());
  std::sort(result.kept.begin(), result.kept.end());
  return result;
}

std::vector<std::string> save_leftover_lines(const SaveLeftovers& leftovers) {
  std::vector<std::string> lines;
  if (!leftovers.removed.empty()) {
    std::string line = leftovers.directory + ": removed what saves that were interrupted left behind:";
    for (const std::string& name : leftovers.removed) line += " " + name;
    lines.push_back(line);
  }
  if (!leftovers.kept.empty()) {
    std::string line = leftovers.directory + ": kept";
    for (std::size_t i = 0; i < leftovers.kept.size(); ++i) line += (i == 0 ? " " : ", ") + leftovers.kept[i];
    line += leftovers.kept.size() == 1 ? ": a file of this name" : ": files of these names";
    line += " may be left from saves interrupted before this version; remove what is not yours";
    lines.push_back(line);
  }
  return lines;
}

int replace_file(const char* path, const char* data, std::size_t size) {
  if (path == nullptr || *path == '\0') return -1;
  std::string target(path);
  if (!follow_links(target)) return -1;
  mode_t mode = 0644;
  struct stat st;
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) mode = st.st_mode & 07777;

  std::string temporary;
  int fd = make_temporary(target, temporary);
  if (fd < 0) return -1;
  if (existed) {
    // The owner and the group stay those of the file replaced (a group the
    // console and the service share, say). Only a privileged process may
    // give a file to another owner; any process may give it a group it
    // belongs to. Neither failure stops the save. The mode is set after,
    // since a change of owner clears the set-ID bits.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  bool ok = write_all(fd, data, size) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temporary.c_str());
    return -1;
  }
  sync_directory(target);
  return 0;
}

int commit_document(const char* path, std::string_view document) {
  if (document.size() > static_cast<std::size_t>(INT_MAX)) return -1;
  XmlDocument check(xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!check) return -1;
  return replace_file(path, document.data(), document.size());
}

std::string_view last_component(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view whole_characters(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t cut = max;
  // Back over continuation bytes (10xxxxxx) to the start of the character
  // that the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool xml_can_carry(std::string_view text) {
  // By hand: the library's UTF-8 decoder takes continuation bytes for the
  // start of a character and accepts overlong forms, which its parser then
  // refuses.
  static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') return false;
      ++at;
      continue;
    }
    std::size_t length;
    uint32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07u;
    } else {
      return false;  // a continuation byte, C0 or C1 (always overlong), or F5 and above
    }
    if (text.size() - at < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[at + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (bytes[at + k] & 0x3Fu);
    }
    if (c < kShortest[length] || c > 0x10FFFF) return false;
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return false;
    at += length;
  }
  return true;
}

}  // namespace bastivo
