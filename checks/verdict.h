// What becomes of one request, as the check that decided it reports it. The
// check reports; the engine carries the verdict out (it counts, logs,
// answers or forwards), so the verdict travels with its request and no
// shared record holds the reason of the last one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/site_config.h"

namespace bastivo {

struct RuleEntry;

// The longest part of a client's name (a parameter's, a cookie's, a
// header's) that a refusal's place shows, and the room of the place as the
// log writes it: a word, a colon and the name, each byte perhaps escaped
// \xHH.
constexpr std::size_t kPlaceNameShown = 64;
constexpr std::size_t kPlaceTextSize = 16 + kPlaceNameShown * 4;

enum class VerdictKind : uint8_t {
  passed,    // the request goes on
  refused,   // the request is answered with status and goes no further
  pending,   // a check waits (a password hash on a worker); the same step
             // runs again from the start once it is done
  detected,  // a rule check would have refused it, but the engine only
             // detects: it is logged as an attack and goes on
};

struct Verdict {
  Verdict() {
    reason[0] = '\0';
    place[0] = '\0';
  }

  VerdictKind kind = VerdictKind::passed;
  // refused: the status of the answer (400, 401, 403; 600 or 429 for DoS
  // protection).
  int status = 0;
  // The rule that refused, when the refusal names one (null for the method
  // check and DoS protection).
  const RuleEntry* rule = nullptr;
  // The answer's text, when it is not the one its status always carries.
  const char* text = nullptr;
  // The attack log's reason ("METHOD", "BASIC:xss", "BAD_REQUEST:FRAMING");
  // a refusal with no reason is answered but not logged.
  char reason[kTextMax + 1];
  // Where a rule refused, when not in the target: "cookie:sid",
  // "body:comment", "upload:avatar" (the name escaped as the log escapes
  // the client's bytes); empty for the target and for every other refusal.
  // The attack log writes it after the reason and a blank.
  char place[kPlaceTextSize];
};

// Makes verdict a refusal with status and the formatted reason, cut to fit.
void refuse(Verdict& verdict, int status, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Turns a refusal into a detection: its reason becomes "DETECT:" and the
// reason it had, cut to fit.
void mark_detected(Verdict& verdict);

}  // namespace bastivo
