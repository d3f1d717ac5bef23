/*
 * Packs the decoded path and query values end to end in one buffer, each found by offset and
 * length. target_values splits the raw target; add_value decodes each piece. The running offset
 * used links their calls.
 */
#include "checks/target_values.h"

#include <cstring>

namespace bastivo {

namespace {

// Decodes piece into the buffer after what it holds and lists it.
void add_value(Span piece, bool query, TargetValues& out, std::size_t& used) {
  if (piece.empty() || out.count == TargetValues::kMaxValues) return;
  char* at = out.buffer + used;
  std::size_t length;
  // With nothing to decode, a plain copy gives the same bytes.
  if (std::memchr(piece.data(), '%', piece.size()) == nullptr &&
      (!query || std::memchr(piece.data(), '+', piece.size()) == nullptr)) {
    std::memcpy(at, piece.data(), piece.size());
    length = piece.size();
  } else {
    length = decode_escapes(piece.data(), piece.size(), at, query);
  }
  if (length == 0) return;
  TargetValue& value = out.values[out.count++];
  value.start = static_cast<uint16_t>(used);
  value.length = static_cast<uint16_t>(length);
  value.bytes = value_bytes(Span(at, length));
  out.bytes |= value.bytes;
  used += length;
}

}  // namespace

void target_values(Span target, TargetValues& out) {
  out.count = 0;
  out.bytes = 0;
  // Cut before splitting, so the raw pieces together never exceed the buffer's size.
  if (target.size() > kDecodedCapacity) target = target.substr(0, kDecodedCapacity);
  std::size_t used = 0;
  const std::size_t question = target.find('?');
  add_value(target.substr(0, question), false, out, used);
  if (question == Span::npos) return;
  Span query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    Span part = query.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would never end.
    query = amp == Span::npos ? Span() : query.substr(amp + 1);
    const std::size_t equals = part.find('=');
    // "a=b=c" yields "b=c"; "a=" yields an empty piece, which add_value drops.
    if (equals != Span::npos) part = part.substr(equals + 1);
    add_value(part, true, out, used);
  }
}

}  // namespace bastivo
