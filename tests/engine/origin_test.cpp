// The scripted origin and the loopback client are the yardsticks of every
// end-to-end test; a fault in them would pass for a fault of the firewall.
// These cases check them against each other and against plain bytes.
#include "tests/support/origin.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace bastivo::test {
namespace {

// Both requests leave in one send, so the origin has to find the end of the first itself. The
// handler puts target and index into the body, which makes a swapped or repeated answer visible:
// "/a#0" must come before "/b?q=1#1".
TEST(Origin, AnswersAPipelinedPairInOrderAndRecordsTheExactBytes) {
  Origin origin;
  origin.set_handler(
      [](const OriginRequest& r, OriginReply& reply) { reply.body = r.target + "#" + std::to_string(r.index); });
  const std::string sent =
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /b?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  RawClient client(origin.port());
  ASSERT_TRUE(client.send_all(sent));

  const HttpResponse first = client.read_response();
  const HttpResponse second = client.read_response();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "/a#0");
  EXPECT_EQ(second.body, "/b?q=1#1");
  EXPECT_FALSE(client.is_closed_by_peer(Millis(100))) << "keep-alive connection was closed";

  // The records are read after the origin reports both requests, and the size is asserted before
  // indexing, so a lost request ends the test instead of reading past the vector.
  ASSERT_TRUE(origin.wait_for_requests(2));
  const auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw_head, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "hello");
  EXPECT_EQ(requests[1].body_sha256, sha256_hex("hello"));
  // Connections are numbered from 0, so this shows that the second request came over the first
  // connection. The raw bytes of that connection must then equal the whole of sent, both heads and
  // the body.
  EXPECT_EQ(requests[1].connection, 0u);
  EXPECT_EQ(origin.raw(0), sent);
}

TEST(Origin, DecodesAChunkedUploadSentInSmallPieces) {
  OriginOptions options;
  options.handler = echo_sha256_handler();
  Origin origin(options);
  // 7 + 2560 + 185 = 2752 bytes, one term for each chunk below. The size lines and the substr
  // offsets repeat these numbers and have to change with them.
  const std::string body = generated_bytes(7 + 0xA00 + 0xB9, 5);
  std::string request = "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Uneven chunks, an extension and a trailer: the decoder must see through
  // all of them, whatever the split points of the sends.
  request += "7;name=value\r\n" + body.substr(0, 7) + "\r\n";
  // A00 and b9 use upper and lower case digits, so the decoder must take both.
  request += "A00\r\n" + body.substr(7, 0xA00) + "\r\n";
  request += "b9\r\n" + body.substr(7 + 0xA00) + "\r\n";
  request += "0\r\nX-Trailer: 1\r\n\r\n";
  // A decoder that stops too early or too late in the chunked body would spoil this request, and
  // the checks on its answer and target would fail.
  request += "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";

  RawClient client(origin.port());
  ASSERT_TRUE(client.send_slowly(request, 13, Millis(0)));
  const HttpResponse echoed = client.read_response();
  const HttpResponse next = client.read_response();
  // The digest comes from the handler on the origin's side, so it covers the decoded body without
  // chunk sizes, extension or trailer.
  EXPECT_EQ(echoed.body, sha256_hex(body));
  EXPECT_EQ(next.status, 200);

  ASSERT_TRUE(origin.wait_for_requests(2));
  const OriginRequest upload = origin.request(0);
  EXPECT_TRUE(upload.chunked);
  EXPECT_EQ(upload.body_size, body.size());
  EXPECT_EQ(upload.body, body);
  EXPECT_EQ(origin.request(1).target, "/next");
}

// The origin produces a generated body in pieces, generated_sha256 hashes it
// in other pieces, and generated_bytes makes it at once: all must agree.
TEST(Origin, ServesGeneratedBodiesWhoseDigestIsKnownInAdvance) {
  // 3145745 bytes, deliberately not a multiple of the chunk size: at 100000 a chunk this is 31
  // full chunks and a last one of 45745.
  const uint64_t size = (3u << 20) + 17;
  const std::string expected = generated_sha256(size, 7);
  ASSERT_EQ(expected, sha256_hex(generated_bytes(size, 7)));
  const std::string whole = generated_bytes(64, 7);
  std::string part(11, '\0');
  // Generation can start at an offset: 11 bytes from position 5 must equal that slice of the
  // whole, which is what lets a body be made in pieces of any size.
  generate_bytes(7, 5, part.data(), part.size());
  EXPECT_EQ(part, whole.substr(5, 11));
  // Another seed must give another digest, or a generator that ignored its seed would pass the
  // checks above.
  EXPECT_NE(generated_sha256(size, 8), expected);

  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
    Origin origin;
    // The handler captures size and chunked by reference. Both are declared before origin and so
    // outlive it.
    origin.set_handler([&](const OriginRequest&, OriginReply& reply) {
      reply.generated_size = size;
      reply.generated_seed = 7;
      reply.chunked = chunked;
      reply.chunk_size = 100000;
    });
    RawClient client(origin.port());
    ASSERT_TRUE(client.send_all("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    const HttpResponse response = client.read_response();
    EXPECT_TRUE(response.complete);
    EXPECT_EQ(response.chunked, chunked);
    EXPECT_EQ(response.body_size, size);
    EXPECT_EQ(response.body_sha256, expected);
  }
}

TEST(Origin, RawModesAndClosingReplies) {
  OriginOptions options;
  options.mode = AcceptMode::reset;
  Origin origin(options);
  {
    // The reset may come before the connect is seen to complete, or before
    // the send, so both are allowed to fail; nothing may be read.
    RawClient client;
    const int error = client.try_connect(origin.port(), Millis(2000));
    if (error == 0) {
      client.try_send("GET / HTTP/1.1\r\n\r\n", Millis(1000));
      const ReadResult r = client.read_for(Millis(2000));
      EXPECT_TRUE(r.eof());
      EXPECT_EQ(r.data, "");
    } else {
      EXPECT_EQ(error, ECONNRESET) << std::strerror(error);
    }
  }
  origin.set_mode(AcceptMode::silent);
  {
    RawClient client(origin.port());
    ASSERT_TRUE(client.send_all("GET /quiet HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(origin.wait_for_requests(1));
    const ReadResult r = client.read_for(Millis(300));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.data, "");
  }
  origin.set_mode(AcceptMode::serve);
  origin.set_handler([](const OriginRequest&, OriginReply& reply) {
    reply.body = "bye";
    reply.omit_length = true;
  });
  {
    RawClient client(origin.port());
    ASSERT_TRUE(client.send_all("GET /last HTTP/1.1\r\n\r\n"));
    const HttpResponse response = client.read_response();
    EXPECT_TRUE(response.until_close);
    EXPECT_EQ(response.body, "bye");
    EXPECT_EQ(response.header("Connection"), "close");
  }
  EXPECT_TRUE(origin.wait_for_closed(3));
}

TEST(RunCommand, FeedsInputCollectsOutputsAndKillsOnTimeout) {
  // cat ends when its input is closed, so run_command must close it after writing the text, or the
  // command would run into the timeout. The exit status 3 and the separate error text show that
  // status and both outputs are kept apart.
  const CommandResult ok = run_command({"sh", "-c", "cat; echo oops >&2; exit 3"}, Millis(10000), "some input");
  EXPECT_EQ(ok.status, 3);
  EXPECT_EQ(ok.out, "some input");
  EXPECT_EQ(ok.err, "oops\n");
  EXPECT_FALSE(ok.timed_out);

  const CommandResult slow = run_command({"sleep", "20"}, Millis(200));
  EXPECT_TRUE(slow.timed_out);
  // A killed command reports 128 plus the signal number, as a shell does, which gives 137 for
  // SIGKILL.
  EXPECT_EQ(slow.status, 128 + SIGKILL);
}

}  // namespace
}  // namespace bastivo::test
