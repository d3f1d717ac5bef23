// Where the answers a backend sends on one connection end, as the client
// sees them end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/chunk_scanner.h"

namespace bastivo {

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
  uint64_t remaining = 0;      // body bytes left of a Content-Length answer
  uint32_t answers = 0;        // final answers seen to their end
  uint32_t expected = 0;       // requests the backend was given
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
