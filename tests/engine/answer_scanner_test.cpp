// The answer scanner: where a backend's answers end as the client sees them.
#include "engine/answer_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bastivo {
namespace {

// Answers a backend sends on one connection, the requests they answer (a
// HEAD request's answer has no body), and whether the last has visibly
// ended. Every split of the bytes must give the same verdict.
struct AnswerCase {
  const char* name;
  std::vector<bool> head_requests;  // one per request the backend was given
  std::string bytes;
  bool complete;
};

TEST(AnswerScan, SameVerdictForEverySplit) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const AnswerCase cases[] = {
      {"length", {false}, ok, true},
      {"two pipelined", {false, false}, ok + ok, true},
      {"second not begun", {false, false}, ok, false},
      {"byte of an unasked answer", {false}, ok + "H", false},
      {"length short", {false}, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabc", false},
      {"head unfinished", {false}, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false},
      {"nothing", {false}, "", false},
      {"close-delimited", {false}, "HTTP/1.1 200 OK\r\n\r\nabc", false},
      {"chunked", {false}, "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true},
      {"chunked short", {false}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false},
      {"coding not chunked",
       {false},
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       false},
      {"malformed chunks", {false}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
      {"HEAD", {true, false}, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n" + ok, true},
      {"204 and 304",
       {false, false},
       "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n",
       true},
      {"interim", {false}, "HTTP/1.1 100 Continue\r\n\r\n" + ok, true},
      {"interim only", {false}, "HTTP/1.1 103 Early Hints\r\n\r\n", false},
      {"switching protocols", {false}, "HTTP/1.1 101 Switching Protocols\r\n\r\n", false},
      {"no status line", {false}, "hello\r\n\r\n", false},
      {"differing lengths", {false}, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 0\r\n\r\nabc", false},
      {"length too long to hold",
       {false},
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(60, ' ') + "3\r\n\r\nabc",
       false},
      {"long other header",
       {false},
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(200, 'v') + "\r\nContent-Length: 3\r\n\r\nabc",
       true},
      {"bare line feeds", {false}, "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", true},
  };
  for (const AnswerCase& test : cases) {
    for (std::size_t split = 0; split <= test.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(test.name) + " split at " + std::to_string(split));
      AnswerScanner scanner;
      for (bool head : test.head_requests) answer_expect(scanner, head);
      answer_scan(scanner, test.bytes.data(), split);
      answer_scan(scanner, test.bytes.data() + split, test.bytes.size() - split);
      EXPECT_EQ(answers_complete(scanner), test.complete);
    }
  }
}

// A 101 ends HTTP on the connection only as the answer to the upgrade
// request, which is the last the backend was given; what follows it is
// never read as an answer. Every split gives the same verdict.
TEST(AnswerScan, SwitchesOnlyAtA101ToTheUpgradeRequest) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const std::string switched =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  // Frames that would read as an answer head if they were scanned.
  const std::string frames = "\x81\x05hello" + ok;
  struct Case {
    const char* name;
    int requests;  // given to the backend, the last of them asking to switch when upgrade is set
    bool upgrade;
    std::string bytes;
    bool switched;
    bool complete;
  };
  const Case cases[] = {
      {"101 to the handshake", 1, true, switched + frames, true, false},
      {"interim answer first", 1, true, "HTTP/1.1 100 Continue\r\n\r\n" + switched, true, false},
      {"after an earlier answer", 2, true, ok + switched + frames, true, false},
      {"refused handshake", 1, true, "HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno!", false, true},
      {"refused handshake, then more", 1, true, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n" + ok, false,
       false},
      {"101 nobody asked for", 1, false, switched + frames, false, false},
      {"101 to an earlier request", 2, true, switched + ok, false, false},
      {"head of the 101 unfinished", 1, true, switched.substr(0, switched.size() - 2), false, false},
  };
  for (const Case& test : cases) {
    for (std::size_t split = 0; split <= test.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(test.name) + " split at " + std::to_string(split));
      AnswerScanner scanner;
      for (int i = 0; i < test.requests; ++i) answer_expect(scanner, false, test.upgrade && i + 1 == test.requests);
      answer_scan(scanner, test.bytes.data(), split);
      answer_scan(scanner, test.bytes.data() + split, test.bytes.size() - split);
      EXPECT_EQ(answer_switched(scanner), test.switched);
      EXPECT_EQ(answers_complete(scanner), test.complete);
    }
  }
}

}  // namespace
}  // namespace bastivo
