// Slow password hashes off the event loop: a small fixed pool of threads
// verifies them, and the loop learns each verdict through an eventfd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/span.h"
#include "engine/password_scheme.h"

namespace bastivo {

// One verdict, for the connection that asked (which may be gone by now).
struct HashVerdict {
  uint64_t connection = 0;
  bool ok = false;
  unsigned char key[kPasswordKeySize] = {};
};

// Hashes of one client address under way at once; more of its attempts wait,
// up to the queue's length, and beyond that are refused at once, so that one
// address cannot keep the pool from everyone else.
constexpr int kHashesPerAddress = 2;
constexpr std::size_t kHashQueuePerAddress = 8;

// The event loops the pool serves, each with verdicts of its own.
constexpr int kAuthLoops = 64;

// Starts the worker threads once per process and returns the eventfd that
// turns readable when verdicts for event loop `loop` are waiting (-1 when
// no pool could be made: the caller then verifies in place).
int auth_workers_start(int loop);

// Asks for password against secret on behalf of connection of loop, a
// client of address (counted with its /64 when IPv6). Returns false when
// that address already has its hashes under way and its queue full,
// whichever loops asked: the attempt is refused then. Called by the loop's
// thread.
bool auth_submit(int loop, uint64_t connection, const IpAddress& address, Span password, Span secret,
                 const unsigned char* key);

// Takes the verdicts that are ready for loop (clearing its eventfd), and
// lets waiting attempts of their addresses go on. Called by the loop's
// thread.
void auth_collect(int loop, std::vector<HashVerdict>& out);

}  // namespace bastivo
