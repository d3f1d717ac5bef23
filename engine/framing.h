// Where a request's body ends, so that the next request head on the same
// connection is found where it begins and checked like the first.
//
// The firewall and the backend must agree on every message boundary, or a
// request hidden in what the firewall takes for a body reaches the backend
// unchecked. So a head whose framing a backend could read differently is
// refused outright, as request smuggling defences do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bastivo {

enum class BodyKind : uint8_t {
  none,     // no body: the next head follows at once
  length,   // Content-Length bytes follow
  chunked,  // a chunked body follows
};

// What a request asks to switch its connection to (the Upgrade header).
enum class UpgradeKind : uint8_t {
  none,       // no Upgrade header: the connection stays HTTP/1.1
  websocket,  // a WebSocket handshake: Upgrade names websocket alone, Connection
              // holds the upgrade option and Sec-WebSocket-Key is there
  other,      // any other Upgrade: h2c, a protocol list, a handshake that lacks a part
};

struct Framing {
  BodyKind kind = BodyKind::none;
  uint64_t length = 0;  // BodyKind::length only
  UpgradeKind upgrade = UpgradeKind::none;
};

// Examines the raw bytes of a complete head (as accepted by parse_head) and
// says how its body is framed and what it asks to upgrade to. Returns 0 with
// out filled, or -1 when the head must be refused: Content-Length and
// Transfer-Encoding together, more than one Content-Length value (a list, or
// a second line, even of the same number), a Content-Length that is not a
// plain decimal number without leading zeros,
// a Transfer-Encoding whose last coding is not chunked (or that names chunked
// more than once), a header name that is empty or holds a byte other than
// the token characters of RFC 9110 (white space before its colon among
// them), a folded line (also one without a colon), a line of nothing but
// white space other than the empty line, a carriage return not followed by a
// line feed or a NUL byte anywhere in the head, and lines ended by CR LF
// beside lines ended by a bare LF.
int frame_head(const char* head, std::size_t length, Framing& out);

// Incremental scanner of a chunked body: chunk-size lines (with extensions),
// chunk data, and the trailer section up to its empty line, every line ended
// by CR LF.
struct ChunkScanner {
  uint8_t state = 0;
  uint8_t digits = 0;
  // Set by a caller that holds the trailer section back: chunk_scan then
  // also returns where the last chunk's size line ends, and clears this.
  bool pause_at_trailers = false;
  uint64_t remaining = 0;  // data bytes left in the current chunk
};

// Scans up to length bytes of body. Returns how many of them belong to the
// body (all of them while the body goes on; fewer once it ends, with done set
// to true, or where the trailer section begins with pause_at_trailers), or
// -1 when the bytes are not a well-formed chunked body.
long chunk_scan(ChunkScanner& scanner, const char* data, std::size_t length, bool& done);

// Whether the scanner has read the last chunk: what follows is the trailer
// section.
bool chunk_trailers_begun(const ChunkScanner& scanner);

// Examines a whole trailer section as chunk_scan accepted it (field lines and
// the empty line, each ended by CR LF). Returns 0 when every line before the
// empty one is a field line whose name is a token, as in a head, and -1
// otherwise.
int check_trailer_section(const char* section, std::size_t length);

// Follows the answers a backend sends on one connection, to tell whether the
// last of them has ended where the client sees it end: by its Content-Length,
// by the end of its chunked body, or with no body at all (an answer to HEAD,
// 204, 304; interim 1xx answers are passed over). An answer whose body ends
// only when the backend closes, or whose head cannot be read here with
// certainty, leaves the scanner unsure for good; so does a 101 to a request
// that did not ask to switch.
struct AnswerScanner {
  uint8_t state = 0;
  bool first_line = true;  // the next line is a status line
  bool line_long = false;  // the current line did not fit into line
  bool have_length = false;
  bool coded = false;    // Transfer-Encoding was named
  bool chunked = false;  // and its last coding is chunked
  uint8_t line_length = 0;
  uint16_t status = 0;
  uint64_t remaining = 0;  // body bytes left of a Content-Length answer
  uint32_t answers = 0;    // final answers seen to their end
  uint32_t expected = 0;   // requests the backend was given
  uint64_t head_requests = 0;  // bit i: request i (from 0) was a HEAD request
  bool upgrade_last = false;   // the last request given asked to switch protocols
  ChunkScanner chunks;
  char line[64];
  // For the access log: the body bytes of the answer being scanned so far,
  // and the status and body bytes of the answers seen to their end, by
  // their number modulo kAnswersKept (answer_ended).
  uint64_t body_bytes = 0;
  static constexpr uint32_t kAnswersKept = 32;
  struct Ended {
    uint16_t status;
    uint64_t bytes;
  } ended[kAnswersKept];
};

// The status and body bytes of answer number n (from 0), once answers has
// passed n, while fewer than kAnswersKept answers have ended since.
inline const AnswerScanner::Ended& answer_ended(const AnswerScanner& scanner, uint32_t n) {
  return scanner.ended[n % AnswerScanner::kAnswersKept];
}

// A request went to the backend; its answer has no body when it is a HEAD
// request. With upgrade, the request asked to switch protocols (a WebSocket
// handshake): a 101 answer to it ends HTTP on the connection.
void answer_expect(AnswerScanner& scanner, bool head_request, bool upgrade = false);

// Scans length bytes that the backend sent.
void answer_scan(AnswerScanner& scanner, const char* data, std::size_t length);

// Whether the answer to every request the backend was given has been seen
// to its end, and no byte of a further one.
bool answers_complete(const AnswerScanner& scanner);

// Whether the backend answered 101 to the upgrade request it was given last:
// everything after that answer's head is another protocol, and the scanner
// looks at no byte of it.
bool answer_switched(const AnswerScanner& scanner);

}  // namespace bastivo
