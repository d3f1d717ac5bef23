// Request bodies read the way the application behind the firewall reads
// them, so that the rules see the values the application will see.
//
// The Content-Type header chooses the syntax:
// - application/x-www-form-urlencoded: name=value pairs parted by '&'. Each
//   name and value is handed on as it was sent, percent-encoded with '+' for
//   a blank, as a query's are: a rule's view decodes it (form_encoded).
// - multipart/form-data: parts parted by the boundary. A field part's value
//   is handed on whole; of a file part (one with a file name) its field
//   name, its file name and its content type, while its content is skipped.
// - application/json and every type ending in +json: each string value and
//   each key, escapes undone.
// - text/xml, application/xml and every type ending in +xml: the text of
//   each element (character references undone, CDATA sections as text) and
//   each attribute value; a document type declaration, which can declare
//   entities that read files, as one value named "!DOCTYPE".
// - any other type, and a body without Content-Type: its first bytes, up to
//   the limit, as one value; the rest is not read.
//
// Every parser runs incrementally: the body may come in pieces of any size,
// split anywhere, and the values handed on are the same. Memory is the
// caller's: one scratch buffer holds the value being read and the names it
// stands under, so nothing is allocated per value or per body.
//
// A body that the firewall and the application could read differently is
// ambiguous, and should be refused rather than inspected: a multipart body
// without a usable boundary or with a part the application would read
// otherwise (no name, nested parts, a transfer encoding, folded headers,
// bytes before the first boundary, a boundary that runs on), a form body
// whose bytes are JSON or XML, a JSON or XML body whose bytes are not JSON
// or XML (or whose end is missing), and a charset in which ASCII bytes do
// not stand for themselves (UTF-7, UTF-16, EBCDIC, ISO-2022; a name the
// parser does not know).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/span.h"
#include "rules/rule_places.h"

namespace bastivo {

enum class BodySyntax : uint8_t { raw, form, multipart, json, xml };

// One value read from a body.
struct BodyValue {
  Place place = Place::body;  // body (a value), names (a name) or uploads (a file name)
  // The name the value stands under: the form field, multipart field, JSON
  // key or XML element or attribute name; for a name (Place::names) the name
  // itself. Empty for a raw body and a JSON value outside any object.
  Span name;
  Span value;
  // A form's name or value: percent-encoded, '+' a blank.
  bool form_encoded = false;
};

// Takes each value as the parser finishes reading it; name and value hold
// until it returns. Returns true to go on, false to stop the parse (a rule
// refused the value).
struct BodySink {
  bool (*take)(void* context, const BodyValue& value) = nullptr;
  void* context = nullptr;
};

enum class BodyStatus : uint8_t {
  reading,     // every byte so far was read; more may come
  done,        // the whole body was read (only body_parser_finish says so)
  stopped,     // the sink refused a value
  ambiguous,   // the body could be read two ways; problem says why
  over_limit,  // the body's data, file contents left out, went past the limit
};

// The longest charset name kept from a Content-Type.
constexpr std::size_t kCharsetNameMax = 40;
// The longest boundary multipart allows.
constexpr std::size_t kBoundaryMax = 70;
// What a scratch buffer needs beyond the limit: room for the names a value
// stands under, which the limit counts too, and the bookkeeping of their
// nesting (four bytes a level).
constexpr std::size_t kScratchBeyondLimit = 4096;
// The deepest nesting of JSON arrays and objects and of XML elements read;
// a deeper body is ambiguous (applications' parsers stop near here too).
constexpr uint32_t kBodyMaxDepth = 512;

// The state of one body's parse. Plain data: made by body_parser_begin,
// kept by the caller between pieces, and dropped when the body ends.
struct BodyParser {
  BodySyntax syntax = BodySyntax::raw;
  BodyStatus status = BodyStatus::reading;
  const char* problem = nullptr;  // why the body is ambiguous, a fixed text

  uint64_t limit = 0;      // bytes of data read at most
  uint64_t inspected = 0;  // bytes of data read so far (file contents not counted)

  // The caller's buffer: [0, names) the names the current value stands
  // under, each followed by its length in four bytes; [names, names + token)
  // the value or name being read.
  char* scratch = nullptr;
  std::size_t capacity = 0;
  std::size_t names = 0;
  std::size_t token = 0;

  // The charset the Content-Type names, lower case; empty when none.
  char charset[kCharsetNameMax + 1] = {};
  uint8_t charset_length = 0;

  // One small state machine per syntax; each reads only its own.
  uint8_t state = 0;
  bool started = false;  // a byte other than a blank was read
  uint32_t depth = 0;
  uint64_t kinds[kBodyMaxDepth / 64] = {};  // JSON: bit set where the level is an object

  // form
  bool in_value = false;

  // JSON
  uint8_t literal_at = 0;      // next byte of true/false/null to match
  const char* literal = nullptr;
  bool in_key = false;
  uint8_t hex_digits = 0;      // of a \u escape read so far
  uint32_t code_unit = 0;
  uint32_t high_surrogate = 0;  // a \uD800-\uDBFF waiting for its pair, or 0

  // XML
  uint8_t return_state = 0;   // the state an entity reference returns to
  char quote = 0;             // the quote that ends an attribute value or a literal
  char reference[12] = {};    // an entity reference read so far, without '&'
  uint8_t reference_length = 0;
  bool root_seen = false;     // the root element was opened
  bool text_blank = true;     // the text read since the last tag is all blanks
  uint8_t close_at = 0;       // bytes of "-->", "?>" or "]]>" matched
  uint32_t subset_depth = 0;  // of the document type declaration's brackets

  // multipart
  char delimiter[kBoundaryMax + 4] = {};  // CR LF "--" boundary
  uint8_t delimiter_length = 0;
  uint8_t matched = 0;     // bytes of the delimiter matched at the end of what was read
  bool file_part = false;  // the current part's content is a file's
  uint8_t padding = 0;     // state after a delimiter: blanks and line end read
};

// Readies parser for a body whose Content-Type header has the value
// content_type (empty: none), reading at most limit bytes of its data into
// scratch (capacity bytes; limit + kScratchBeyondLimit is always enough, and
// a smaller buffer ends values at its size, which is then the limit). A
// media type the parser reads with a charset it does not handle, or a
// multipart type without a usable boundary, leaves the parser ambiguous at
// once.
void body_parser_begin(BodyParser& parser, Span content_type, uint64_t limit, char* scratch, std::size_t capacity);

// Reads the next piece of the body, handing each value that it completes to
// sink. Returns the parser's status: reading while all is well, or the
// status it ended in (the parser then reads nothing more and keeps saying
// so).
BodyStatus body_parser_feed(BodyParser& parser, Span bytes, const BodySink& sink);

// Ends the body: hands on what the last piece left open (a form's last pair,
// a raw body) and says done, or ambiguous when the body stopped where its
// syntax cannot end.
BodyStatus body_parser_finish(BodyParser& parser, const BodySink& sink);

// The syntax a Content-Type value chooses (raw for any other).
BodySyntax body_syntax_of(Span content_type);

// Whether the firewall reads text in the charset named (any case) as the
// application does: every charset in which an ASCII byte stands for itself.
bool charset_handled(Span name);

}  // namespace bastivo
