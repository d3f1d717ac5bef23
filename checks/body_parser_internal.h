// What the body parsers share: the scratch buffer's token and name stack,
// the ending states, and each syntax's entry points. Within checks/ only.
#pragma once

#include <cstring>

#include "checks/body_parser.h"

namespace bastivo::body {

inline bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline BodyStatus ambiguous(BodyParser& p, const char* problem) {
  p.status = BodyStatus::ambiguous;
  p.problem = problem;
  return p.status;
}

inline BodyStatus over_limit(BodyParser& p) {
  p.status = BodyStatus::over_limit;
  return p.status;
}

// Appends c to the token; false (and over_limit) when the scratch is full.
inline bool put(BodyParser& p, char c) {
  if (p.names + p.token >= p.capacity) {
    over_limit(p);
    return false;
  }
  p.scratch[p.names + p.token++] = c;
  return true;
}

inline bool put(BodyParser& p, Span bytes) {
  if (p.names + p.token + bytes.size() > p.capacity) {
    over_limit(p);
    return false;
  }
  std::memcpy(p.scratch + p.names + p.token, bytes.data(), bytes.size());
  p.token += bytes.size();
  return true;
}

inline Span token(const BodyParser& p) { return Span(p.scratch + p.names, p.token); }

// The names stack: each name's bytes, then its length in four bytes.
inline Span top_name(const BodyParser& p) {
  if (p.names < 4) return Span();
  uint32_t length;
  std::memcpy(&length, p.scratch + p.names - 4, 4);
  return Span(p.scratch + p.names - 4 - length, length);
}

// Makes the token the new top name; false (and over_limit) without room.
inline bool push_token(BodyParser& p) {
  if (p.names + p.token + 4 > p.capacity) {
    over_limit(p);
    return false;
  }
  const uint32_t length = static_cast<uint32_t>(p.token);
  std::memcpy(p.scratch + p.names + p.token, &length, 4);
  p.names += p.token + 4;
  p.token = 0;
  return true;
}

inline void pop_name(BodyParser& p) {
  const Span top = top_name(p);
  if (p.names >= 4) p.names -= top.size() + 4;
}

// The top name replaced by the token (a JSON object's next key).
inline bool replace_top(BodyParser& p) {
  const std::size_t length = p.token;
  const char* from = p.scratch + p.names;
  pop_name(p);
  std::memmove(p.scratch + p.names, from, length);
  p.token = length;
  return push_token(p);
}

// Hands a value to the sink; false (and stopped) when it refuses it.
inline bool hand_on(BodyParser& p, const BodySink& sink, Place place, Span name, Span value,
                    bool form_encoded = false) {
  if (sink.take == nullptr) return true;
  BodyValue v;
  v.place = place;
  v.name = name;
  v.value = value;
  v.form_encoded = form_encoded;
  if (sink.take(sink.context, v)) return true;
  p.status = BodyStatus::stopped;
  return false;
}

// Each syntax reads one piece, all of whose bytes count against the limit
// (the caller has cut it there), and finishes.
void form_feed(BodyParser& p, Span bytes, const BodySink& sink);
void form_finish(BodyParser& p, const BodySink& sink);
void json_feed(BodyParser& p, Span bytes, const BodySink& sink);
void json_finish(BodyParser& p);
void xml_feed(BodyParser& p, Span bytes, const BodySink& sink);
void xml_finish(BodyParser& p);
// Multipart counts against the limit itself, file contents left out.
void multipart_begin(BodyParser& p, Span boundary);
void multipart_feed(BodyParser& p, Span bytes, const BodySink& sink);
void multipart_finish(BodyParser& p);

// What makes a multipart part of this Content-Type ambiguous, or null:
// nested multipart content, or a field in a charset the firewall does not
// read (a file's content is not read, whatever its charset).
const char* part_type_problem(Span content_type, bool file_part);

}  // namespace bastivo::body
