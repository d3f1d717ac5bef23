// multipart/form-data (RFC 7578), read a byte at a time: the parts between
// the delimiters ("--" and the boundary at the start of a line), each a head
// of header lines and its content. A field part's content is handed on
// under its name; of a file part (one whose Content-Disposition names a
// file) the field name, the file names (filename and filename*) and its
// Content-Type are handed on and its content is only scanned for the next
// delimiter, however long it is, and not counted against the limit.
//
// What applications read in different ways is ambiguous: bytes before the
// first delimiter, a delimiter line that goes on past the boundary, a part
// without a Content-Disposition of type form-data with a name, a header
// given twice, folded or without a colon, a quoted parameter with an escaped
// quote, a transfer encoding, nested multipart content, a field's charset
// the firewall does not read, and a body that ends before its closing
// delimiter.
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "checks/body_parser_internal.h"

namespace bastivo::body {

namespace {

enum MultipartState : uint8_t {
  kFirst,           // the first delimiter, at the very start (after one line end at most)
  kAfterDelimiter,  // a delimiter was read: "--" closes, blanks and a line end open a part
  kPadding,         // blanks after a delimiter
  kLineEnd,         // the CR of the delimiter line's end was read: LF must come
  kClosing,         // the first '-' of "--" was read
  kHead,            // a part's header lines, up to the empty line
  kContent,         // a part's content, up to the next delimiter
  kEpilogue,        // after the closing delimiter: nothing more is read
};

constexpr char kNoName[] = "a multipart part has no name";

Span trim(Span text) {
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool token_byte(unsigned char c) { return c > 0x20 && c < 0x7f && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr; }

// What a part's head says, as Spans into the head.
struct PartHead {
  Span name;
  Span filename;
  Span filename_star;
  Span content_type;
  bool has_name = false;
  bool has_filename = false;
  bool has_filename_star = false;
};

// Reads the parameters of a Content-Disposition value after its type.
// Returns a problem, or null.
const char* disposition_parameters(Span text, PartHead& head) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && blank(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size()) break;
    if (text[at] != ';') return "a multipart part's Content-Disposition cannot be read";
    ++at;
    while (at < text.size() && blank(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t name_start = at;
    while (at < text.size() && token_byte(static_cast<unsigned char>(text[at]))) ++at;
    const Span name = text.substr(name_start, at - name_start);
    while (at < text.size() && blank(static_cast<unsigned char>(text[at]))) ++at;
    if (name.empty() || at >= text.size() || text[at] != '=') {
      return "a multipart part's Content-Disposition cannot be read";
    }
    ++at;
    while (at < text.size() && blank(static_cast<unsigned char>(text[at]))) ++at;
    Span value;
    if (at < text.size() && text[at] == '"') {
      const std::size_t start = ++at;
      while (at < text.size() && text[at] != '"') {
        // Some applications take \" for a quote and some for the end of
        // the value: what follows would be the one's name and the other's
        // next parameter.
        if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '"') {
          return "a multipart part's parameter holds an escaped quote";
        }
        ++at;
      }
      if (at >= text.size()) return "a multipart part's Content-Disposition cannot be read";
      value = text.substr(start, at - start);
      ++at;
    } else {
      const std::size_t start = at;
      while (at < text.size() && text[at] != ';' && !blank(static_cast<unsigned char>(text[at]))) ++at;
      value = text.substr(start, at - start);
    }
    struct Slot {
      const char* parameter;
      Span* value;
      bool* seen;
    };
    const Slot slots[] = {{"name", &head.name, &head.has_name},
                          {"filename", &head.filename, &head.has_filename},
                          {"filename*", &head.filename_star, &head.has_filename_star}};
    for (const Slot& slot : slots) {
      if (!equals_lower(name, slot.parameter)) continue;
      if (*slot.seen) return "a multipart part names a parameter twice";
      *slot.seen = true;
      *slot.value = value;
    }
  }
  return nullptr;
}

// Reads the head of a part (its lines, each ended by CR LF, the empty line
// included). Returns a problem, or null.
const char* read_head(Span text, PartHead& head) {
  bool disposition = false;
  bool content_type = false;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    const Span line = text.substr(0, end);
    text.remove_prefix(end == Span::npos ? text.size() : end + 2);
    if (line.empty()) break;
    if (blank(static_cast<unsigned char>(line.front()))) return "a multipart part's head has a folded line";
    const std::size_t colon = line.find(':');
    if (colon == Span::npos || colon == 0) return "a multipart part's head has a line without a name";
    const Span name = line.substr(0, colon);
    for (const char c : name) {
      if (!token_byte(static_cast<unsigned char>(c))) return "a multipart part's head has a line without a name";
    }
    const Span value = trim(line.substr(colon + 1));
    if (equals_lower(name, "content-disposition")) {
      if (disposition) return "a multipart part's head gives Content-Disposition twice";
      disposition = true;
      std::size_t type_end = 0;
      while (type_end < value.size() && value[type_end] != ';' && !blank(static_cast<unsigned char>(value[type_end]))) {
        ++type_end;
      }
      if (!equals_lower(value.substr(0, type_end), "form-data")) return kNoName;
      if (const char* problem = disposition_parameters(value.substr(type_end), head)) return problem;
    } else if (equals_lower(name, "content-type")) {
      if (content_type) return "a multipart part's head gives Content-Type twice";
      content_type = true;
      head.content_type = value;
    } else if (equals_lower(name, "content-transfer-encoding")) {
      if (!equals_lower(value, "7bit") && !equals_lower(value, "8bit") && !equals_lower(value, "binary")) {
        return "a multipart part has a transfer encoding";
      }
    }
  }
  if (!head.has_name || head.name.empty()) return kNoName;
  return nullptr;
}

// A part's head is complete in the token: it is read, its names handed on,
// and the field name kept as the name of the content that follows.
void head_ended(BodyParser& p, const BodySink& sink) {
  PartHead head;
  if (const char* problem = read_head(token(p), head)) {
    ambiguous(p, problem);
    return;
  }
  p.file_part = head.has_filename || head.has_filename_star;
  if (const char* problem = part_type_problem(head.content_type, p.file_part)) {
    ambiguous(p, problem);
    return;
  }
  if (!hand_on(p, sink, Place::names, head.name, head.name)) return;
  if (p.file_part) {
    if (!head.filename.empty() && !hand_on(p, sink, Place::uploads, head.name, head.filename)) return;
    if (!head.filename_star.empty() && !hand_on(p, sink, Place::uploads, head.name, head.filename_star)) return;
    if (!head.content_type.empty() && !hand_on(p, sink, Place::body, head.name, head.content_type)) return;
  }
  // The head is at the start of the scratch (no name was stacked while it
  // was read): its name goes there, and the content after it.
  std::memmove(p.scratch, head.name.data(), head.name.size());
  p.names = 0;
  p.token = head.name.size();
  push_token(p);
  p.state = kContent;
}

// The content of the current part takes c (a field's is kept, a file's
// skipped); false when the scratch or the limit is full.
bool content_byte(BodyParser& p, char c) {
  if (p.file_part) return true;
  if (p.inspected == p.limit) {
    over_limit(p);
    return false;
  }
  ++p.inspected;
  return put(p, c);
}

// A delimiter ended the current part.
void content_ended(BodyParser& p, const BodySink& sink) {
  if (!p.file_part && !hand_on(p, sink, Place::body, top_name(p), token(p))) return;
  p.token = 0;
  p.names = 0;
  p.state = kAfterDelimiter;
}

}  // namespace

void multipart_begin(BodyParser& p, Span boundary) {
  std::memcpy(p.delimiter, "\r\n--", 4);
  std::memcpy(p.delimiter + 4, boundary.data(), boundary.size());
  p.delimiter_length = static_cast<uint8_t>(boundary.size() + 4);
  p.state = kFirst;
  p.matched = 2;  // the first delimiter needs no line end before it
}

void multipart_feed(BodyParser& p, Span bytes, const BodySink& sink) {
  const Span delimiter(p.delimiter, p.delimiter_length);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (p.state == kContent) {
      if (p.matched == 0 && c != '\r') {
        // Most content holds no CR: skip to the next one at once.
        const void* cr = std::memchr(bytes.data() + i, '\r', bytes.size() - i);
        const std::size_t end = cr == nullptr ? bytes.size() : static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data());
        if (!p.file_part) {
          for (std::size_t k = i; k < end; ++k) {
            if (!content_byte(p, bytes[k])) return;
          }
        }
        i = end - 1;
        continue;
      }
      if (c == delimiter[p.matched]) {
        if (++p.matched == delimiter.size()) {
          p.matched = 0;
          content_ended(p, sink);
          if (p.status != BodyStatus::reading) return;
        }
        continue;
      }
      // Not a delimiter after all: what was matched is content. A CR can
      // only start one (a boundary holds none), so c is read afresh.
      for (uint8_t k = 0; k < p.matched; ++k) {
        if (!content_byte(p, delimiter[k])) return;
      }
      p.matched = 0;
      if (c == '\r') {
        p.matched = 1;
      } else if (!content_byte(p, c)) {
        return;
      }
      continue;
    }
    if (p.state != kEpilogue) {
      if (p.inspected == p.limit) {
        over_limit(p);
        return;
      }
      ++p.inspected;
    }
    switch (p.state) {
      case kFirst:
        if (p.matched == 2 && c == '\r' && p.inspected == 1) {
          p.matched = 0;  // one line end may stand first
        }
        if (c != delimiter[p.matched]) {
          ambiguous(p, "a multipart body has bytes before its first boundary");
          return;
        }
        if (++p.matched == delimiter.size()) {
          p.matched = 0;
          p.state = kAfterDelimiter;
        }
        break;
      case kAfterDelimiter:
      case kPadding:
        if (c == '-' && p.state == kAfterDelimiter) {
          p.state = kClosing;
        } else if (c == ' ' || c == '\t') {
          p.state = kPadding;
        } else if (c == '\r') {
          p.state = kLineEnd;
        } else {
          ambiguous(p, "a multipart delimiter line goes on past its boundary");
          return;
        }
        break;
      case kClosing:
        if (c != '-') {
          ambiguous(p, "a multipart delimiter line goes on past its boundary");
          return;
        }
        p.state = kEpilogue;
        break;
      case kLineEnd:
        if (c != '\n') {
          ambiguous(p, "a multipart delimiter line goes on past its boundary");
          return;
        }
        p.names = 0;
        p.token = 0;
        p.state = kHead;
        break;
      case kHead: {
        if (c == '\n' && (p.token == 0 || p.scratch[p.names + p.token - 1] != '\r')) {
          ambiguous(p, "a multipart part's head has a line ended by a bare line feed");
          return;
        }
        if (!put(p, c)) return;
        const Span head = token(p);
        if (head == "\r\n" || (head.size() >= 4 && head.substr(head.size() - 4) == "\r\n\r\n")) {
          head_ended(p, sink);
          if (p.status != BodyStatus::reading) return;
        }
        break;
      }
      default:  // kEpilogue: what follows the closing delimiter is not read
        return;
    }
  }
}

void multipart_finish(BodyParser& p) {
  if (p.state == kEpilogue || (p.state == kFirst && p.inspected == 0)) return;
  ambiguous(p, "the multipart body ends before its closing boundary");
}

}  // namespace bastivo::body
