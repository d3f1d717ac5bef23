// The body parsers (form, multipart, JSON, XML, raw) over arbitrary bodies.
// The first byte chooses the Content-Type, the second the limit and the size
// of the pieces the body is read in; the rest is the body. Besides the
// sanitizers it checks what the parsers guarantee: a body read in pieces
// gives exactly the values and the end the whole body gives; every value
// lies in the scratch buffer (or is the declaration's fixed name); the data
// read never passes the limit; a parse always ends in an end state, and an
// ambiguous one says why.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "checks/body_parser.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace bastivo;

constexpr const char* kContentTypes[] = {
    "application/x-www-form-urlencoded",
    "multipart/form-data; boundary=XyZ",
    "multipart/form-data; boundary=\"----b 1\"",
    "application/json",
    "application/vnd.api+json; charset=utf-8",
    "text/xml",
    "application/xml; charset=iso-8859-1",
    "text/plain",
};

struct Collected {
  std::vector<std::string> values;
  const char* scratch = nullptr;
  std::size_t capacity = 0;

  static bool take(void* context, const BodyValue& v) {
    auto* self = static_cast<Collected*>(context);
    const char* end = self->scratch + self->capacity;
    FUZZ_CHECK(fuzz::inside(v.value, self->scratch, end));
    FUZZ_CHECK(fuzz::inside(v.name, self->scratch, end) || v.name == "!DOCTYPE");
    self->values.push_back(std::to_string(static_cast<int>(v.place)) + (v.form_encoded ? "%" : "") +
                           std::string(v.name) + "=" + std::string(v.value));
    return true;
  }
};

struct Result {
  std::vector<std::string> values;
  BodyStatus status;
  uint64_t inspected;
};

Result parse(const char* content_type, std::string_view body, uint64_t limit, std::size_t piece) {
  // What a body can fill is no more than its own size (and the names'
  // bookkeeping): a smaller buffer than the limit's is enough, and cheaper.
  std::vector<char> scratch(std::min<uint64_t>(limit, body.size()) + kScratchBeyondLimit);
  BodyParser parser;
  body_parser_begin(parser, content_type, limit, scratch.data(), scratch.size());
  Collected collected;
  collected.scratch = scratch.data();
  collected.capacity = scratch.size();
  const BodySink sink{&Collected::take, &collected};
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const BodyStatus status = body_parser_feed(parser, body.substr(at, piece), sink);
    FUZZ_CHECK(status == parser.status);
    if (status != BodyStatus::reading) {
      // An ended parse stays ended.
      FUZZ_CHECK(body_parser_feed(parser, body.substr(at, piece), sink) == status);
      break;
    }
  }
  const BodyStatus status = body_parser_finish(parser, sink);
  FUZZ_CHECK(status != BodyStatus::reading);
  FUZZ_CHECK((status == BodyStatus::ambiguous) == (parser.problem != nullptr));
  FUZZ_CHECK(parser.inspected <= limit);
  return {collected.values, status, parser.inspected};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const char* content_type = kContentTypes[data[0] % (sizeof kContentTypes / sizeof kContentTypes[0])];
  // Limits from a few bytes up to more than any input, pieces of 1 to 16.
  const uint64_t limit = (data[1] & 0x0F) == 0 ? 1u << 20 : 8u * (data[1] & 0x0F);
  const std::size_t piece = 1 + (data[1] >> 4);
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Result whole = parse(content_type, body, limit, body.empty() ? 1 : body.size());
  const Result pieces = parse(content_type, body, limit, piece);
  FUZZ_CHECK(pieces.status == whole.status);
  FUZZ_CHECK(pieces.values == whole.values);
  return 0;
}
