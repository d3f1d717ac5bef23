// XML, read a byte at a time as a non-validating parser reads it: the text
// of each element (character and predefined entity references undone,
// CDATA sections and the text around comments joined) is handed on under
// the element's name, each attribute value under the attribute's name, and
// a document type declaration whole under "!DOCTYPE": its internal subset
// is where entities that read files or call out are declared. References to
// other entities stay as written. Elements must nest and close; what is not
// XML makes the body ambiguous, and so does an encoding the firewall does
// not read, or one that differs from the Content-Type's charset.
//
// The names stack holds the open elements' names (and, while its value is
// read, the attribute's name).
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/utf8.h"
#include "checks/body_parser_internal.h"

namespace bastivo::body {

namespace {

enum XmlState : uint8_t {
  kText,         // between tags (before, inside or after the root element)
  kTagOpen,      // after '<'
  kStartName,    // an element's name
  kInTag,        // inside a start tag, between attributes
  kEmptyClose,   // after '/' in a start tag: '>' must come
  kAttrName,     // an attribute's name
  kAttrEquals,   // after it: '=' must come
  kAttrQuote,    // after '=': a quote must come
  kAttrValue,    // inside the quoted value
  kEndName,      // an end tag's name
  kEndTail,      // after it: blanks, then '>'
  kBang,         // after "<!"
  kCommentOpen,  // after "<!-": the second '-'
  kComment,      // inside a comment, up to "-->"
  kCdataOpen,    // matching "CDATA[" after "<!["
  kCdata,        // inside a CDATA section, up to "]]>"
  kDoctypeOpen,  // matching "OCTYPE" after "<!D"
  kDoctype,      // inside the document type declaration, up to its '>'
  kPi,           // inside a processing instruction, up to "?>"
  kReference,    // inside an entity reference, after '&'
  kMark1,        // the first byte of the UTF-8 byte order mark was read
  kMark2,        // its second
};

constexpr char kProblem[] = "the XML body's bytes are not XML";

bool name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool name_byte(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The text read since the last tag goes on under its element's name,
// unless it is only blanks (the indentation between elements).
bool flush_text(BodyParser& p, const BodySink& sink) {
  const bool had_text = !p.text_blank;
  const Span text = token(p);
  p.text_blank = true;
  if (!had_text) {
    p.token = 0;
    return true;
  }
  if (p.depth == 0) {
    ambiguous(p, kProblem);  // text outside the root element
    return false;
  }
  if (!hand_on(p, sink, Place::body, top_name(p), text)) return false;
  p.token = 0;
  return true;
}

bool text_byte(BodyParser& p, char c) {
  if (!blank(static_cast<unsigned char>(c))) p.text_blank = false;
  return put(p, c);
}

// The reference read into p.reference (without '&' and ';') as bytes of
// text; false when it is no character or predefined entity.
bool resolve_reference(BodyParser& p) {
  const Span name(p.reference, p.reference_length);
  struct Predefined {
    const char* name;
    char c;
  };
  static constexpr Predefined kPredefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const Predefined& d : kPredefined) {
    if (name == d.name) return text_byte(p, d.c);
  }
  if (name.size() < 2 || name[0] != '#') return false;
  uint32_t cp = 0;
  const bool hexadecimal = name[1] == 'x';
  const Span digits = name.substr(hexadecimal ? 2 : 1);
  if (digits.empty()) return false;
  for (const char d : digits) {
    const int v = hexadecimal ? hex_value(static_cast<unsigned char>(d)) : (d >= '0' && d <= '9' ? d - '0' : -1);
    if (v < 0) return false;
    cp = cp * (hexadecimal ? 16 : 10) + static_cast<uint32_t>(v);
    if (cp > 0x10FFFF) return false;
  }
  if (cp == 0) return false;
  char bytes[4];
  const std::size_t n = put_utf8(cp, bytes);
  for (std::size_t i = 0; i < n; ++i) {
    if (!text_byte(p, bytes[i])) return false;
  }
  return true;
}

// The reference as written, '&' and all, when it stands for nothing the
// parser knows (an entity of the document type declaration).
bool keep_reference(BodyParser& p, bool closed) {
  if (!text_byte(p, '&')) return false;
  for (uint8_t i = 0; i < p.reference_length; ++i) {
    if (!text_byte(p, p.reference[i])) return false;
  }
  return !closed || text_byte(p, ';');
}

// Whether two charset names name one charset, as far as their spelling
// goes: case, '-' and '_' aside (utf-8 and UTF8 do).
bool same_charset(Span a, Span b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && (a[i] == '-' || a[i] == '_')) ++i;
    while (j < b.size() && (b[j] == '-' || b[j] == '_')) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (ascii_lower(static_cast<unsigned char>(a[i++])) != ascii_lower(static_cast<unsigned char>(b[j++]))) return false;
  }
}

// The encoding the XML declaration in the token names, checked against
// what the firewall reads and what the Content-Type said.
bool declaration_fits(BodyParser& p) {
  const Span text = token(p);
  if (text.substr(0, 3) != "xml" || (text.size() > 3 && !blank(static_cast<unsigned char>(text[3])))) return true;
  const std::size_t at = text.find("encoding");
  if (at == Span::npos) return true;
  std::size_t i = at + 8;
  while (i < text.size() && blank(static_cast<unsigned char>(text[i]))) ++i;
  if (i >= text.size() || text[i] != '=') return true;
  ++i;
  while (i < text.size() && blank(static_cast<unsigned char>(text[i]))) ++i;
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return true;
  const char quote = text[i++];
  const std::size_t end = text.find(quote, i);
  const Span encoding = text.substr(i, end == Span::npos ? Span::npos : end - i);
  if (!charset_handled(encoding)) {
    ambiguous(p, "the body's charset is not one the firewall reads");
    return false;
  }
  // The Content-Type's charset rules for some applications and the
  // declaration's for others: they must agree.
  if (p.charset_length != 0 && !same_charset(encoding, Span(p.charset, p.charset_length))) {
    ambiguous(p, "the Content-Type and the XML declaration name different charsets");
    return false;
  }
  return true;
}

// Matches c against the next byte of word (p.close_at bytes matched);
// returns 1 when the word is complete, 0 while it goes on, -1 on a mismatch.
int match(BodyParser& p, char c, const char* word) {
  if (c != word[p.close_at]) return -1;
  if (word[++p.close_at] != '\0') return 0;
  p.close_at = 0;
  return 1;
}

// Looks for the end of a comment, PI or CDATA section with c: each end is
// a run of one byte and a last one ("-->", "?>", "]]>"), p.close_at bytes of
// the run matched so far. Returns true when the end is complete. With keep,
// the bytes that turn out to be no part of the end are text.
bool closes(BodyParser& p, char c, const char* end, bool keep) {
  const uint8_t last = static_cast<uint8_t>(std::strlen(end) - 1);
  if (p.close_at == last && c == end[last]) {
    p.close_at = 0;
    return true;
  }
  if (c == end[0]) {
    if (p.close_at < last) {
      ++p.close_at;
    } else if (keep) {
      text_byte(p, end[0]);  // "]]]>": the first of the run is text
    }
    return false;
  }
  if (keep) {
    for (uint8_t i = 0; i < p.close_at; ++i) text_byte(p, end[0]);
    text_byte(p, c);
  }
  p.close_at = 0;
  return false;
}

bool step(BodyParser& p, char c, const BodySink& sink);

bool start_tag_ended(BodyParser& p) {
  ++p.depth;
  if (p.depth > kBodyMaxDepth) {
    ambiguous(p, "the XML body nests too deeply to be read");
    return false;
  }
  p.root_seen = true;
  p.text_blank = true;  // references in attribute values were no text
  p.state = kText;
  return true;
}

bool step(BodyParser& p, char c, const BodySink& sink) {
  const auto b = static_cast<unsigned char>(c);
  switch (p.state) {
    case kMark1:
    case kMark2:
      if (b != (p.state == kMark1 ? 0xBB : 0xBF)) break;
      p.state = p.state == kMark1 ? kMark2 : kText;
      return true;
    case kText:
      if (c == '<') {
        p.state = kTagOpen;
        return true;
      }
      if (p.depth == 0) {
        // Outside the root element only blanks may stand.
        if (!blank(b)) break;
        return true;
      }
      if (c == '&') {
        p.return_state = kText;
        p.reference_length = 0;
        p.state = kReference;
        return true;
      }
      return text_byte(p, c);
    case kTagOpen:
      if (c == '!') {
        p.state = kBang;
        return true;
      }
      if (!flush_text(p, sink)) return false;
      if (c == '/') {
        if (p.depth == 0) break;
        p.state = kEndName;
        return true;
      }
      if (c == '?') {
        p.state = kPi;
        return true;
      }
      if (!name_start(b) || (p.depth == 0 && p.root_seen)) break;  // a second root element is no XML
      p.state = kStartName;
      return put(p, c);
    case kStartName:
      if (name_byte(b)) return put(p, c);
      if (!push_token(p)) return false;
      p.state = kInTag;
      return step(p, c, sink);
    case kInTag:
      if (blank(b)) return true;
      if (c == '>') return start_tag_ended(p);
      if (c == '/') {
        p.state = kEmptyClose;
        return true;
      }
      if (!name_start(b)) break;
      p.state = kAttrName;
      return put(p, c);
    case kEmptyClose:
      if (c != '>') break;
      pop_name(p);
      p.root_seen = true;
      p.text_blank = true;
      p.state = kText;
      return true;
    case kAttrName:
      if (name_byte(b)) return put(p, c);
      if (!push_token(p)) return false;
      p.state = kAttrEquals;
      return step(p, c, sink);
    case kAttrEquals:
      if (blank(b)) return true;
      if (c != '=') break;
      p.state = kAttrQuote;
      return true;
    case kAttrQuote:
      if (blank(b)) return true;
      if (c != '"' && c != '\'') break;
      p.quote = c;
      p.state = kAttrValue;
      return true;
    case kAttrValue:
      if (c == p.quote) {
        if (!hand_on(p, sink, Place::body, top_name(p), token(p))) return false;
        p.token = 0;
        pop_name(p);
        p.state = kInTag;
        return true;
      }
      if (c == '<') break;
      if (c == '&') {
        p.return_state = kAttrValue;
        p.reference_length = 0;
        p.state = kReference;
        return true;
      }
      return put(p, c);
    case kEndName:
      if (name_byte(b)) return put(p, c);
      p.state = kEndTail;
      return step(p, c, sink);
    case kEndTail:
      if (blank(b)) return true;
      if (c != '>' || token(p) != top_name(p)) break;
      p.token = 0;
      pop_name(p);
      --p.depth;
      p.state = kText;
      return true;
    case kBang:
      if (c == '-') {
        p.state = kCommentOpen;
        return true;
      }
      if (c == '[') {
        if (p.depth == 0) break;  // CDATA stands only inside the root element
        p.close_at = 0;
        p.state = kCdataOpen;
        return true;
      }
      if (c == 'D' && !p.root_seen && p.depth == 0) {
        p.close_at = 0;
        p.state = kDoctypeOpen;
        return true;
      }
      break;
    case kCommentOpen:
      if (c != '-') break;
      p.close_at = 0;
      p.state = kComment;
      return true;
    case kComment:
      if (closes(p, c, "-->", false)) p.state = kText;
      return true;
    case kCdataOpen: {
      const int m = match(p, c, "CDATA[");
      if (m < 0) break;
      if (m > 0) p.state = kCdata;
      return true;
    }
    case kCdata:
      if (closes(p, c, "]]>", true)) p.state = kText;
      return p.status == BodyStatus::reading;
    case kDoctypeOpen: {
      const int m = match(p, c, "OCTYPE");
      if (m < 0) break;
      if (m > 0) {
        p.state = kDoctype;
        p.quote = 0;
        p.subset_depth = 0;
        p.token = 0;
      }
      return true;
    }
    case kDoctype:
      if (p.quote != 0) {
        if (c == p.quote) p.quote = 0;
      } else if (c == '"' || c == '\'') {
        p.quote = c;
      } else if (c == '[') {
        ++p.subset_depth;
      } else if (c == ']' && p.subset_depth > 0) {
        --p.subset_depth;
      } else if (c == '>' && p.subset_depth == 0) {
        if (!hand_on(p, sink, Place::body, "!DOCTYPE", token(p))) return false;
        p.token = 0;
        p.state = kText;
        return true;
      }
      return put(p, c);
    case kPi:
      if (closes(p, c, "?>", true)) {
        const bool fits = p.root_seen || declaration_fits(p);
        p.token = 0;
        p.text_blank = true;
        p.state = kText;
        return fits;
      }
      return p.status == BodyStatus::reading;
    case kReference:
      if (c == ';') {
        p.state = static_cast<XmlState>(p.return_state);
        if (!resolve_reference(p) && p.status == BodyStatus::reading) return keep_reference(p, true);
        return p.status == BodyStatus::reading;
      }
      if ((c == '#' && p.reference_length == 0) || (name_byte(b) && p.reference_length < sizeof p.reference)) {
        p.reference[p.reference_length++] = c;
        return true;
      }
      // A bare '&': kept with what followed it, and c read as it comes.
      p.state = static_cast<XmlState>(p.return_state);
      if (!keep_reference(p, false)) return false;
      return step(p, c, sink);
  }
  ambiguous(p, kProblem);
  return false;
}

}  // namespace

void xml_feed(BodyParser& p, Span bytes, const BodySink& sink) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!p.started) {
      if (b == 0xFE || b == 0xFF || b == 0x00) {
        ambiguous(p, "the body's charset is not one the firewall reads");  // UTF-16 or UTF-32
        return;
      }
      if (b == 0xEF) {
        p.started = true;
        p.state = kMark1;
        continue;
      }
      if (blank(b)) continue;
      p.started = true;
      if (c != '<') {
        ambiguous(p, kProblem);
        return;
      }
    }
    if (!step(p, c, sink)) return;
  }
}

void xml_finish(BodyParser& p) {
  if (!p.started) return;  // an empty body holds nothing to read
  if (!p.root_seen || p.depth != 0 || p.state != kText) ambiguous(p, "the XML body ends before its root element does");
}

}  // namespace bastivo::body
