/*
 * Chooses a body parser from the Content-Type value and drives it over the pieces of the body.
 * body_parser_begin resets the caller's BodyParser and settles the syntax, body_parser_feed then
 * runs once per piece, and body_parser_finish runs last, because a raw value is handed on only
 * there. Outcomes travel through parser.status: once it is no longer reading, feed and finish
 * return it unchanged. The limit is counted here for every syntax but multipart, which counts for
 * itself. The same Content-Type reading also checks the heads of multipart parts.
 */
#include "checks/body_parser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "checks/body_parser_internal.h"

namespace bastivo {

namespace {

using body::blank;

bool token_byte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

Span trim(Span text) {
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The size test guards the subtraction, which would wrap for a text shorter than the suffix.
bool ends_with_lower(Span text, Span suffix) {
  return text.size() >= suffix.size() && equals_lower(text.substr(text.size() - suffix.size()), suffix);
}

// A Content-Type value as far as the parsers need it: the media type and
// the two parameters they read. A parameter given twice makes the value
// ambiguous: applications take either.
struct MediaType {
  // type and subtype point into the header value and hold only as long as it does; charset and
  // boundary are copies, since undoing escapes can change their bytes.
  Span type;
  Span subtype;
  // The extra byte is never written, so the zeroed array stays terminated.
  char charset[kCharsetNameMax + 1] = {};
  std::size_t charset_length = 0;
  bool has_charset = false;
  bool charset_too_long = false;
  char boundary[kBoundaryMax + 1] = {};
  std::size_t boundary_length = 0;
  bool has_boundary = false;
  bool boundary_too_long = false;
  bool repeated = false;
};

// Reads a parameter value at text[at] (a token or a quoted string with its
// escapes undone) into out (room for room bytes). Returns false when the
// value does not fit; at moves past it.
bool parameter_value(Span text, std::size_t& at, char* out, std::size_t room, std::size_t& length) {
  length = 0;
  bool fits = true;
  const auto keep = [&](char c) {
    // A value that is too long keeps its first room bytes while at still runs to its end, so the
    // caller resumes behind it: with room 3, abcde leaves abc, length 3 and false.
    if (length < room) {
      out[length++] = c;
    } else {
      fits = false;
    }
  };
  if (at < text.size() && text[at] == '"') {
    for (++at; at < text.size() && text[at] != '"'; ++at) {
      // The byte after a backslash is taken literally, so "a\"b" gives a"b and the inner quote
      // does not end the value. A backslash that is the last byte of text is kept itself.
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      keep(text[at]);
    }
    if (at < text.size()) ++at;
    return fits;
  }
  for (; at < text.size() && token_byte(static_cast<unsigned char>(text[at])); ++at) keep(text[at]);
  return fits;
}

MediaType media_type(Span value) {
  MediaType m;
  const Span text = trim(value);
  std::size_t at = 0;
  while (at < text.size() && token_byte(static_cast<unsigned char>(text[at]))) ++at;
  m.type = text.substr(0, at);
  // Without a slash everything is dropped, parameters included, and the empty type makes syntax_of
  // answer raw.
  if (at >= text.size() || text[at] != '/') return MediaType{};
  const std::size_t subtype_start = ++at;
  while (at < text.size() && token_byte(static_cast<unsigned char>(text[at]))) ++at;
  m.subtype = text.substr(subtype_start, at - subtype_start);
  // Each turn skips blanks and semicolons first and ends at the next ';' or the end of the text,
  // so the loop advances even over bytes that fit no parameter name.
  while (at < text.size()) {
    while (at < text.size() && (blank(static_cast<unsigned char>(text[at])) || text[at] == ';')) ++at;
    const std::size_t name_start = at;
    while (at < text.size() && token_byte(static_cast<unsigned char>(text[at]))) ++at;
    const Span name = text.substr(name_start, at - name_start);
    while (at < text.size() && blank(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || text[at] != '=') {
      // A parameter without a value: nothing an application reads.
      while (at < text.size() && text[at] != ';') ++at;
      continue;
    }
    ++at;
    while (at < text.size() && blank(static_cast<unsigned char>(text[at]))) ++at;
    char ignored[1];
    std::size_t length = 0;
    if (equals_lower(name, "charset")) {
      // has_charset must be read before it is set below: here it still tells of an earlier
      // charset. The later value overwrites the earlier one, and repeated is the only trace of
      // that.
      m.repeated = m.repeated || m.has_charset;
      m.has_charset = true;
      m.charset_too_long = !parameter_value(text, at, m.charset, kCharsetNameMax, length);
      m.charset_length = length;
    } else if (equals_lower(name, "boundary")) {
      m.repeated = m.repeated || m.has_boundary;
      m.has_boundary = true;
      m.boundary_too_long = !parameter_value(text, at, m.boundary, kBoundaryMax, length);
      m.boundary_length = length;
    } else {
      // With room 0 nothing is written to ignored; the call only moves at past the value, so that
      // in x="a;charset=y" the quoted text is not taken for a charset.
      parameter_value(text, at, ignored, 0, length);
    }
    while (at < text.size() && text[at] != ';') ++at;
  }
  return m;
}

// The + suffixes count under any type, the plain names only under the types given: image/svg+xml
// is parsed as XML, while text/json is raw.
BodySyntax syntax_of(const MediaType& m) {
  if (equals_lower(m.type, "application") && equals_lower(m.subtype, "x-www-form-urlencoded")) return BodySyntax::form;
  if (equals_lower(m.type, "multipart") && equals_lower(m.subtype, "form-data")) return BodySyntax::multipart;
  if ((equals_lower(m.type, "application") && equals_lower(m.subtype, "json")) || ends_with_lower(m.subtype, "+json")) {
    return BodySyntax::json;
  }
  if (((equals_lower(m.type, "text") || equals_lower(m.type, "application")) && equals_lower(m.subtype, "xml")) ||
      ends_with_lower(m.subtype, "+xml")) {
    return BodySyntax::xml;
  }
  return BodySyntax::raw;
}

// The bytes a boundary may hold (RFC 2046 bchars); a space only inside it.
bool boundary_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("'()+_,-./:=? ", c) != nullptr;
}

bool usable_boundary(Span boundary) {
  // The empty test must stay ahead of back(), which needs at least one byte.
  if (boundary.empty() || boundary.back() == ' ') return false;
  return std::all_of(boundary.begin(), boundary.end(), [](char c) { return boundary_byte(static_cast<unsigned char>(c)); });
}

// Ends the raw value: the bytes read so far, as one value.
void raw_finish(BodyParser& p, const BodySink& sink) {
  // With no byte stored there is no value, so an empty raw body hands nothing to the sink.
  if (p.token != 0) body::hand_on(p, sink, Place::body, Span(), body::token(p));
}

}  // namespace

namespace body {

// Returns a fixed text, or null when nothing stands against the part. A file part's charset is not
// tested, because its content is never handed on.
const char* part_type_problem(Span content_type, bool file_part) {
  if (content_type.empty()) return nullptr;
  const MediaType m = media_type(content_type);
  if (equals_lower(m.type, "multipart")) return "a multipart part holds multipart content";
  if (!file_part && m.has_charset && (m.charset_too_long || !charset_handled(Span(m.charset, m.charset_length)))) {
    return "the body's charset is not one the firewall reads";
  }
  return nullptr;
}

}  // namespace body

bool charset_handled(Span name) {
  char lower[kCharsetNameMax + 1];
  // The length test must come before the loop, which writes into lower without a check of its own.
  if (name.empty() || name.size() > kCharsetNameMax) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    lower[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(name[i])));
  }
  const std::string_view n(lower, name.size());
  // Every byte below 0x80 stands for its ASCII character in these; in the
  // multi-byte ones a trailing byte may be a letter or a backslash, never a
  // quote, a bracket or a separator.
  static constexpr std::string_view kNames[] = {
      "utf-8",     "utf8",      "us-ascii",   "ascii",     "latin1",      "l1",          "koi8-r",
      "koi8-u",    "gbk",       "gb2312",     "gb18030",   "big5",        "big5-hkscs",  "shift_jis",
      "sjis",      "euc-jp",    "euc-kr",     "euc-cn",    "windows-31j", "cp932",       "cp936",
      "x-sjis",    "ms932",     "tis-620",    "windows-874"};
  // The table goes first because cp932, cp936, windows-874 and windows-31j begin with prefixes
  // whose rule below would refuse them.
  for (const std::string_view known : kNames) {
    if (n == known) return true;
  }
  // iso-8859-1 to -16 (also iso8859-N and iso_8859-N), windows-1250 to
  // -1258 and cp1250 to cp1258.
  for (const std::string_view prefix : {"iso-8859-", "iso8859-", "iso_8859-"}) {
    if (n.substr(0, prefix.size()) != prefix) continue;
    const std::string_view number = n.substr(prefix.size());
    int value = 0;
    // Two digits at most keep value small. iso-8859-15 gives 15 and passes, iso-8859-17 is out of
    // range, and iso-8859-8-i fails on its length.
    if (number.empty() || number.size() > 2) return false;
    for (const char c : number) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 16;
  }
  for (const std::string_view prefix : {"windows-", "cp"}) {
    if (n.substr(0, prefix.size()) != prefix) continue;
    const std::string_view number = n.substr(prefix.size());
    // cp1252 leaves 1252 and passes; cp1259 fails on its last digit and cp437 on its length.
    return number.size() == 4 && number.substr(0, 3) == "125" && number[3] >= '0' && number[3] <= '8';
  }
  return false;
}

BodySyntax body_syntax_of(Span content_type) { return syntax_of(media_type(content_type)); }

void body_parser_begin(BodyParser& parser, Span content_type, uint64_t limit, char* scratch, std::size_t capacity) {
  // Clears what an earlier body left. The scratch is only borrowed and must outlive the parse.
  parser = BodyParser{};
  parser.limit = limit;
  parser.scratch = scratch;
  parser.capacity = capacity;
  const MediaType m = media_type(content_type);
  parser.syntax = syntax_of(m);
  // A raw body is not parsed, so its parameters are not judged and parser.charset stays empty.
  if (parser.syntax == BodySyntax::raw) return;
  // Tested before the charset and the boundary, because m holds only the last of the repeated
  // values.
  if (m.repeated) {
    body::ambiguous(parser, "a parameter of the Content-Type is given twice");
    return;
  }
  if (m.has_charset) {
    const Span name(m.charset, m.charset_length);
    if (m.charset_too_long || !charset_handled(name)) {
      body::ambiguous(parser, "the body's charset is not one the firewall reads");
      return;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
      parser.charset[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(name[i])));
    }
    parser.charset_length = static_cast<uint8_t>(name.size());
  }
  if (parser.syntax == BodySyntax::multipart) {
    const Span boundary(m.boundary, m.boundary_length);
    // The length test also bounds the copy in multipart_begin: 70 bytes of boundary and the 4 of
    // CR LF "--" just fill delimiter.
    if (!m.has_boundary || m.boundary_too_long || !usable_boundary(boundary)) {
      body::ambiguous(parser, "the multipart body has no usable boundary");
      return;
    }
    body::multipart_begin(parser, boundary);
  }
}

BodyStatus body_parser_feed(BodyParser& parser, Span bytes, const BodySink& sink) {
  if (parser.status != BodyStatus::reading || bytes.empty()) return parser.status;
  if (parser.syntax == BodySyntax::multipart) {
    // Gets the piece whole, since only the multipart parser can tell file content, which does not
    // count, from data that does.
    body::multipart_feed(parser, bytes, sink);
    return parser.status;
  }
  const uint64_t room = parser.limit > parser.inspected ? parser.limit - parser.inspected : 0;
  if (parser.syntax == BodySyntax::raw) {
    // Only the first bytes are read; the rest passes unread, whatever its
    // size, so a raw upload of any length works.
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(room, bytes.size()));
    // take is what the limit allows, fits what the scratch can still hold. With limit 100, 90
    // bytes inspected and a piece of 30, take is 10 and the other 20 are passed over with the
    // status still reading.
    const std::size_t fits = std::min(take, parser.capacity - parser.token);
    body::put(parser, bytes.substr(0, fits));
    parser.inspected += take;
    return parser.status;
  }
  // With 5 bytes of room and a piece of 8, the parser still gets the first 5, so values completed
  // there reach the sink before the limit is reported. A body that ends exactly at the limit is
  // not past it.
  const bool past = bytes.size() > room;
  const Span within = bytes.substr(0, static_cast<std::size_t>(std::min<uint64_t>(room, bytes.size())));
  parser.inspected += within.size();
  switch (parser.syntax) {
    case BodySyntax::form: body::form_feed(parser, within, sink); break;
    case BodySyntax::json: body::json_feed(parser, within, sink); break;
    case BodySyntax::xml: body::xml_feed(parser, within, sink); break;
    default: break;
  }
  // A stop or an ambiguity found within the limit is kept, not replaced by over_limit.
  if (past && parser.status == BodyStatus::reading) body::over_limit(parser);
  return parser.status;
}

BodyStatus body_parser_finish(BodyParser& parser, const BodySink& sink) {
  if (parser.status != BodyStatus::reading) return parser.status;
  // The finishers given the sink may still hand on a value; the others can only judge whether the
  // body may end here.
  switch (parser.syntax) {
    case BodySyntax::raw: raw_finish(parser, sink); break;
    case BodySyntax::form: body::form_finish(parser, sink); break;
    case BodySyntax::json: body::json_finish(parser); break;
    case BodySyntax::xml: body::xml_finish(parser); break;
    case BodySyntax::multipart: body::multipart_finish(parser); break;
  }
  // A finisher reports trouble by changing the status, so one still reading means that the body
  // ended well.
  if (parser.status == BodyStatus::reading) parser.status = BodyStatus::done;
  return parser.status;
}

}  // namespace bastivo
