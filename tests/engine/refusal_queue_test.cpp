// The queue towards the client that carries a refusal after what the
// backend sent: it makes its own room and says when there is none.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/list.h"
#include "engine/connection.h"
#include "engine/engine_internal.h"

namespace bastivo {
namespace {

const std::string kRefusal = "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied";

// Queuing a refusal gives the connection a deadline among the engine's: it
// leaves them with the record.
struct Release {
  void operator()(Connection* c) const {
    if (list_linked(c->timer.link)) list_unlink(c->timer.link);
    delete c;
  }
};

// A connection whose client-bound buffer holds fill bytes of a pattern, the
// first sent of them already taken by the client.
std::unique_ptr<Connection, Release> holding(int32_t fill, int32_t sent) {
  std::unique_ptr<Connection, Release> c(new Connection);
  for (int32_t i = 0; i < fill; ++i) c->answer.buf[i] = static_cast<char>('a' + i % 26);
  c->answer.fill = fill;
  c->answer.sent = sent;
  return c;
}

std::string pending(const Connection& c) {
  return std::string(c.answer.buf + c.answer.sent, static_cast<size_t>(c.answer.fill - c.answer.sent));
}

TEST(RefusalQueue, MakesRoomByMovingWhatIsLeftOrRefuses) {
  const int32_t length = static_cast<int32_t>(kRefusal.size());
  struct Case {
    const char* name;
    int32_t fill, sent;
    bool fits;
  };
  const Case cases[] = {
      {"empty buffer", 0, 0, true},
      {"room behind what is there", 1000, 0, true},
      {"exactly full after it", kBufferSize - length, 0, true},
      {"room only once the taken bytes are dropped", kBufferSize - 10, 200, true},
      {"full buffer, partly taken", kBufferSize, length, true},
      {"one byte too few even then", kBufferSize, length - 1, false},
      {"full and untaken", kBufferSize, 0, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto c = holding(t.fill, t.sent);
    const std::string before = pending(*c);
    EXPECT_EQ(queue_refusal(*c, kRefusal.data(), length), t.fits);
    if (t.fits) {
      EXPECT_EQ(pending(*c), before + kRefusal);
      EXPECT_LE(c->answer.fill, kBufferSize);
      EXPECT_EQ(c->phase, Phase::lingering);
    } else {
      EXPECT_EQ(pending(*c), before);
      EXPECT_EQ(c->phase, Phase::open);
    }
  }
}

}  // namespace
}  // namespace bastivo
