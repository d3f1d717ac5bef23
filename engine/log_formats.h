// The access and attack log lines in the formats other tools read: the
// Combined Log Format and one JSON object a line. Each line is made in two
// parts: what is known when the request is let through (or refused), and
// what its answer adds once it has ended (the status sent, the bytes, the
// time it took).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "base/ip_address.h"
#include "base/span.h"

namespace bastivo {

// What a line says of the request, as the head gave it.
struct LoggedRequest {
  IpAddress address;
  Span user;             // the Basic authentication user, or empty
  Span method;
  Span target;
  Span version;
  Span referer;
  Span user_agent;
  // The local time of the request as each format writes it (log_times).
  Span combined_time;  // 03/Jan/2027:19:05:03 +0100
  Span json_time;      // 2027-01-03T19:05:03+01:00
};

// A local time and its offset from UTC (east positive) as the two formats
// write it. Made once a second, not for every line.
constexpr int kLogTimeText = 32;
void log_times(const std::tm& when, long zone_seconds, char combined[kLogTimeText], char json[kLogTimeText]);

// What a line adds once the answer has ended.
struct LoggedAnswer {
  int status = 0;        // the status the client was sent; 0 when none was
  uint64_t bytes = 0;    // bytes of the answer's body the client was sent
  uint64_t duration_us = 0;
};

// A refusal's reason as the attack log names it, with the rule that made it
// and the place of the request it read (both empty when none applies).
struct LoggedRefusal {
  Span reason;
  Span rule;
  Span place;
};

// The part of a combined line before the status:
//   address - user [03/Jan/2027:19:05:03 +0100] "GET /x HTTP/1.1"
// and the part after the bytes:
//   "referer" "user agent"\n
// Bytes that could end a field or a line, or that are not printable ASCII,
// are written \xHH; an empty field is "-".
void combined_head(const LoggedRequest& request, std::string& out);
void combined_tail(const LoggedRequest& request, std::string& out);
// " 404 1234" between them.
void combined_answer(const LoggedAnswer& answer, std::string& out);

// A JSON line without its closing brace and line end:
//   {"time":"2027-01-03T19:05:03+01:00","address":"...","user":"...",
//    "method":...,"target":...,"version":...,"referer":...,"user_agent":...
// Texts are JSON strings; bytes outside printable ASCII are \u00XX (read as
// Latin-1), so that every line parses whatever the client sent.
void json_head(const LoggedRequest& request, std::string& out);
// ,"status":404,"bytes":1234,"duration_ms":0.321}\n
void json_answer(const LoggedAnswer& answer, std::string& out);
// ,"status":403,"reason":"BASIC:x","rule":"x","place":"target"}\n
void json_refusal(int status, const LoggedRefusal& refusal, std::string& out);

}  // namespace bastivo
