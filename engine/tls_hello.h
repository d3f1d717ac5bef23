// Where a client's ClientHello ends in the bytes its socket holds, found
// without the TLS library: a handshake answered statelessly must be given
// the whole message at once, since each attempt starts afresh.
#pragma once

#include <cstddef>

namespace bastivo {

enum class HelloScan : unsigned char {
  complete,  // skip + length bytes hold the ClientHello's records
  partial,   // the socket must hold at least needed bytes before another look
  invalid,   // not a ClientHello in TLS records, or longer than limit
};

struct HelloSpan {
  HelloScan scan = HelloScan::invalid;
  // Bytes of a ChangeCipherSpec record before the records (only where it is
  // allowed): a TLS 1.3 client may send that one before a second
  // ClientHello, for the sake of middleboxes, and it carries nothing.
  size_t skip = 0;
  size_t length = 0;  // complete: the records that carry the ClientHello, after skip
  size_t needed = 0;  // partial: how many bytes from the start are needed at least
};

// Looks at bytes[0, size) as the start of what a client sends first: with
// ccs_allowed, optionally the 6-byte ChangeCipherSpec record, then
// handshake records until the ClientHello message they carry is complete.
// Nothing beyond limit bytes from the start is looked for (a ClientHello
// that needs more is invalid here). Reads nothing beyond size.
HelloSpan find_client_hello(const unsigned char* bytes, size_t size, size_t limit, bool ccs_allowed);

}  // namespace bastivo
