// A request body the engine reads whole, or up to the body limit, before any
// of it goes to the backend, because a rule in force reads its values.
//
// The record exists only while a body is held or still inspected as it
// passes: an idle connection, and every request whose body no rule reads,
// carry nothing of it but an empty pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "checks/body_parser.h"
#include "checks/place_check.h"
#include "engine/chunk_scanner.h"

namespace bastivo {

enum class HoldStage : uint8_t {
  // The budget had no room for the body yet: nothing of it is read, and
  // the client waits (its connection idles out after ttl if it never comes).
  waiting,
  // The head waits at the start of the request channel and the body bytes,
  // as they come, are moved into held and read by the parser.
  holding,
  // The head and what was held went (or go) to the backend; the rest of the
  // body passes, read by the parser as it does while inspect is set.
  passing,
};

struct BodyHold {
  BodyHold() = default;
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  // Gives back what the budget lent.
  ~BodyHold();

  HoldStage stage = HoldStage::waiting;
  // The parser still reads what comes: it is not done and has not been
  // told to stop (the limit passed in pass mode, a raw body past its first
  // bytes, a detection logged).
  bool inspect = true;
  bool chunked = false;
  // The head asked for 100-continue: the engine says it once the body may
  // come, and the head goes on without the Expect line.
  bool expect_continue = false;
  // Past the limit the rest goes on uninspected (else 413).
  bool over_limit_pass = false;
  // The request was counted and logged as accepted: its body passed, or
  // the rest of it goes on unread.
  bool accepted = false;

  IpAddress address;      // the client's, for its share of the budget
  uint64_t limit = 0;     // the site's body limit
  uint64_t expected = 0;  // a Content-Length body's length; 0 for chunked
  int64_t budget = 0;     // the engine's whole budget
  int64_t charged = 0;    // what this body took of it

  std::string content_type;
  // The request line and what the access log formats add of the head, for
  // the log lines written after the head's bytes have gone on.
  std::string method;
  std::string target;
  std::string version;
  std::string referer;
  std::string user_agent;
  BodyParser parser;
  BodyCheck check;
  // The parser's scratch, left unwritten until the parser writes it: a body
  // of a few bytes makes no more of it resident than it uses.
  std::unique_ptr<char[]> scratch;
  // The body as the client framed it, for the backend; and how much of it
  // went out.
  std::vector<char> held;
  std::size_t held_out = 0;
  // The de-chunking of a chunked body for the parser; the request channel's
  // own scanner follows where the body ends.
  ChunkScanner dechunk;
};

}  // namespace bastivo
