// Small pieces of HTTP/1.1 message handling shared by the scripted origin
// (which parses requests) and the loopback client (which parses responses).
// They are lenient where a test server can afford it and strict where a fault
// in the firewall would otherwise go unnoticed (framing of bodies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bastivo::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Offset just past the empty line that ends the head at the start of data
// (CR LF CR LF, or bare line feeds), or std::string_view::npos while the head
// is incomplete.
std::size_t find_head_end(std::string_view data);

// Splits a complete head into its first line and its header fields (names as
// received, values without surrounding blanks). Lines may end in CR LF or LF.
// Returns false when a header line has no colon.
bool split_head(std::string_view head, std::string& first_line, HeaderList& headers);

// Splits a line at runs of blanks into at most count tokens; the last token
// keeps the rest of the line (so a reason phrase stays whole).
std::vector<std::string> split_tokens(std::string_view line, std::size_t count);

// ASCII case-insensitive comparison.
bool iequals(std::string_view a, std::string_view b);

// The value of the first header named name (case-insensitive), or nullptr.
const std::string* find_header(const HeaderList& headers, std::string_view name);

// Whether a comma-separated header value lists token (case-insensitive), as
// in "Connection: keep-alive, close".
bool has_token(std::string_view value, std::string_view token);

// Parses a Content-Length value: digits only, no sign, no blanks, no overflow.
// Returns true with value set, false when the text is not such a number.
bool parse_content_length(std::string_view text, uint64_t& value);

// Encodes body as a chunked body of pieces of at most chunk_size bytes,
// ending with the zero-size chunk and an empty trailer.
std::string chunked_encode(std::string_view body, std::size_t chunk_size);

// Incremental decoder of a chunked body: size lines (extensions allowed),
// data, and the trailer section up to its empty line.
class ChunkedDecoder {
 public:
  using Sink = std::function<void(const char*, std::size_t)>;

  // Decodes up to length bytes, passing the chunk data to sink. Returns how
  // many bytes belong to the body: all of them while it goes on, fewer once
  // the body has ended (done() is then true). After a malformed byte failed()
  // is true and the return value counts the bytes before it.
  std::size_t feed(const char* data, std::size_t length, const Sink& sink);

  bool done() const { return state_ == State::done; }
  bool failed() const { return state_ == State::failed; }

 private:
  enum class State : uint8_t {
    size,             // hex digits of a chunk size
    extension,        // after ';' up to the line feed
    size_lf,          // carriage return seen after the size
    data,             // chunk data, remaining_ bytes left
    data_cr,          // the CR LF after the data
    data_lf,
    trailer_start,    // start of a trailer line or of the final empty line
    trailer_line,     // inside a trailer field
    trailer_lf,       // carriage return of the final empty line seen
    done,
    failed,
  };
  State state_ = State::size;
  uint8_t digits_ = 0;
  uint64_t size_ = 0;
  uint64_t remaining_ = 0;
};

}  // namespace bastivo::test
