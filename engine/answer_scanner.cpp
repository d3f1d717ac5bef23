#include "engine/answer_scanner.h"

#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "engine/http_syntax.h"

namespace bastivo {

namespace {

// What the answer scanner is in.
enum AnswerState : uint8_t {
  kAnswerHead = 0,  // the lines of a head
  kAnswerLength,    // a Content-Length body; remaining bytes left
  kAnswerChunked,   // a chunked body
  kAnswerUnsure,    // the end of the stream cannot be known here
  kAnswerSwitched,  // a 101 to the upgrade request: another protocol follows
};

inline bool starts_lower(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && equals_lower(text.substr(0, lower.size()), lower);
}

void start_head(AnswerScanner& s) {
  s.body_bytes = 0;
  s.state = kAnswerHead;
  s.first_line = true;
  s.line_long = s.have_length = s.coded = s.chunked = false;
  s.line_length = 0;
  s.status = 0;
}

// "HTTP/x.y NNN ...": the status code, or 0.
uint16_t status_code(std::string_view line) {
  if (!starts_lower(line, "http/")) return 0;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  uint16_t code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = static_cast<uint16_t>(code * 10 + (line[i] - '0'));
  }
  if (line.size() > space + 4 && line[space + 4] != ' ') return 0;
  return code;
}

// A header line of an answer head. A line too long to be held is harmless
// unless it names the framing.
void header_line(AnswerScanner& s, std::string_view line) {
  if (starts_lower(line, "content-length") || starts_lower(line, "transfer-encoding")) {
    if (s.line_long) {
      s.state = kAnswerUnsure;
      return;
    }
  } else {
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    s.state = kAnswerUnsure;
    return;
  }
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (equals_lower(name, "content-length")) {
    uint64_t n = 0;
    if (!content_length_value(value, n, false) || (s.have_length && n != s.remaining)) {
      s.state = kAnswerUnsure;
      return;
    }
    s.have_length = true;
    s.remaining = n;
  } else if (equals_lower(name, "transfer-encoding")) {
    s.coded = true;
    for_each_element(value, [&](std::string_view coding) {
      s.chunked = equals_lower(coding, "chunked");
      return true;
    });
  } else {
    s.state = kAnswerUnsure;  // a name that only begins like one of them
  }
}

// The answer being scanned has ended.
void end_answer(AnswerScanner& s) {
  s.ended[s.answers % AnswerScanner::kAnswersKept] = {s.status, s.body_bytes};
  ++s.answers;
}

// The empty line has ended a head: where does its answer end?
void head_done(AnswerScanner& s) {
  const uint16_t status = s.status;
  if (status >= 100 && status < 200 && status != 101) {
    start_head(s);  // an interim answer; the final one follows
    return;
  }
  const bool head_request = s.answers < 64 && (s.head_requests >> s.answers) & 1;
  if (status == 101 && s.upgrade_last && s.answers + 1 == s.expected) {
    end_answer(s);
    s.state = kAnswerSwitched;
  } else if (status == 101 || status < 100) {
    s.state = kAnswerUnsure;  // a switch nobody asked for, or no status at all
  } else if (head_request || status == 204 || status == 304) {
    end_answer(s);
    start_head(s);
  } else if (s.coded) {
    // A body that is not chunked last runs to the close.
    s.state = s.chunked ? kAnswerChunked : kAnswerUnsure;
    s.chunks = ChunkScanner{};
  } else if (s.have_length) {
    s.state = kAnswerLength;
    if (s.remaining == 0) {
      end_answer(s);
      start_head(s);
    }
  } else {
    s.state = kAnswerUnsure;  // delimited by the close
  }
}

}  // namespace

void answer_expect(AnswerScanner& s, bool head_request, bool upgrade) {
  s.upgrade_last = upgrade;
  if (head_request) {
    if (s.expected < 64) {
      s.head_requests |= uint64_t{1} << s.expected;
    } else {
      s.state = kAnswerUnsure;
    }
  }
  ++s.expected;
}

void answer_scan(AnswerScanner& s, const char* data, std::size_t length) {
  std::size_t i = 0;
  while (i < length && s.state != kAnswerUnsure && s.state != kAnswerSwitched) {
    if (s.state == kAnswerLength) {
      const std::size_t left = length - i;
      const std::size_t take = s.remaining < left ? static_cast<std::size_t>(s.remaining) : left;
      i += take;
      s.remaining -= take;
      s.body_bytes += take;
      if (s.remaining == 0) {
        end_answer(s);
        start_head(s);
      }
      continue;
    }
    if (s.state == kAnswerChunked) {
      bool done = false;
      const long used = chunk_scan(s.chunks, data + i, length - i, done);
      if (used < 0) {
        s.state = kAnswerUnsure;
        break;
      }
      i += static_cast<std::size_t>(used);
      s.body_bytes += static_cast<uint64_t>(used);
      if (done) {
        end_answer(s);
        start_head(s);
      }
      continue;
    }
    // A line of a head, to its line feed: what fits is kept.
    const char* from = data + i;
    const void* feed = std::memchr(from, '\n', length - i);
    const std::size_t run =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - from) : length - i;
    const std::size_t room = sizeof s.line - s.line_length;
    const std::size_t keep = run < room ? run : room;
    std::memcpy(s.line + s.line_length, from, keep);
    s.line_length = static_cast<uint8_t>(s.line_length + keep);
    if (run > room) s.line_long = true;
    i += run;
    if (feed == nullptr) break;
    ++i;
    std::string_view line(s.line, s.line_length);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (s.first_line) {
      s.status = status_code(line);
      if (s.status == 0 || s.line_long) s.state = kAnswerUnsure;
      s.first_line = false;
    } else if (line.empty() && !s.line_long) {
      head_done(s);
      continue;
    } else {
      header_line(s, line);
    }
    s.line_length = 0;
    s.line_long = false;
  }
  // A body that runs to the close, or bytes after a switch: counted as the
  // answer's until the connection ends.
  if (s.state == kAnswerUnsure || s.state == kAnswerSwitched) s.body_bytes += length - i;
}

bool answers_complete(const AnswerScanner& s) {
  return s.state == kAnswerHead && s.first_line && s.line_length == 0 && s.answers == s.expected;
}

bool answer_switched(const AnswerScanner& s) { return s.state == kAnswerSwitched; }

}  // namespace bastivo
