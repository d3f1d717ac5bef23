/*
 * Cuts received bytes into HTTP/1.1 parts and encodes or decodes chunked bodies. A reader grows a
 * buffer until find_head_end gives an offset, hands the head to split_head and its first line to
 * split_tokens, then picks the body's framing with find_header, has_token and
 * parse_content_length. The free functions keep no state between calls. ChunkedDecoder does, so a
 * body may arrive cut at any byte, and one decoder serves a single body because nothing resets it.
 */
#include "tests/support/http_message.h"

#include <algorithm>
#include <cctype>

namespace bastivo::test {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Each call searches from the start, so a caller can append bytes and ask again. For "A: b"
// followed by CR LF CR LF, the first line feed is at 5 and the second at 7, which gives 8.
std::size_t find_head_end(std::string_view data) {
  // A head ends at a line feed that follows another line feed, with at most
  // one carriage return between them.
  for (std::size_t i = data.find('\n'); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    if (i + 1 < data.size() && data[i + 1] == '\n') {
      return i + 2;
    }
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
      return i + 3;
    }
  }
  return std::string_view::npos;
}

// Names are not trimmed: "Host : x" is stored under "Host " and find_header does not match it with
// "Host". On false, headers still holds the fields before the bad line.
bool split_head(std::string_view head, std::string& first_line, HeaderList& headers) {
  headers.clear();
  first_line.clear();
  bool first = true;
  while (!head.empty()) {
    std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (first) {
      first_line = std::string(line);
      first = false;
      continue;
    }
    if (line.empty()) {
      break;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return false;
    }
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return true;
}

std::vector<std::string> split_tokens(std::string_view line, std::size_t count) {
  std::vector<std::string> out;
  while (!line.empty() && out.size() < count) {
    while (!line.empty() && is_blank(line.front())) {
      line.remove_prefix(1);
    }
    if (line.empty()) {
      break;
    }
    // The last slot takes the rest unsplit: with count 3, "HTTP/1.1 404 Not Found" gives
    // "HTTP/1.1", "404" and "Not Found".
    if (out.size() + 1 == count) {
      out.emplace_back(line);
      break;
    }
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) {
      ++end;
    }
    out.emplace_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) {
      return &value;
    }
  }
  return nullptr;
}

// Compares whole list items, so "close" is found in "keep-alive, close" but not in "closed".
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool parse_content_length(std::string_view text, uint64_t& value) {
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum cannot
  // wrap. On failure value is left untouched.
  if (text.empty() || text.size() > 19) {
    return false;
  }
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  value = v;
  return true;
}

std::string chunked_encode(std::string_view body, std::size_t chunk_size) {
  static const char digits[] = "0123456789abcdef";
  // Zero asks for the whole body in one chunk. The size must end up above zero, or the loop below
  // would never shorten body.
  if (chunk_size == 0) {
    chunk_size = body.size() > 0 ? body.size() : 1;
  }
  std::string out;
  while (!body.empty()) {
    const std::size_t n = std::min(chunk_size, body.size());
    std::string size;
    // Builds the hex size from its lowest digit up: 20 bytes in chunks of 16 get the sizes "10"
    // and "4".
    for (std::size_t v = n; v > 0; v >>= 4) {
      size.insert(size.begin(), digits[v & 15]);
    }
    out += size;
    out += "\r\n";
    out.append(body.substr(0, n));
    out += "\r\n";
    body.remove_prefix(n);
  }
  out += "0\r\n\r\n";
  return out;
}

// Runs the state machine over data. For "5", CR LF, "hello", CR LF, "0", CR LF, CR LF the states
// are size, size_lf, data, data_cr, data_lf, size, size_lf, trailer_start, trailer_lf, done. A
// failing branch leaves i on the bad byte, and the loop condition then stops.
std::size_t ChunkedDecoder::feed(const char* data, std::size_t length, const Sink& sink) {
  std::size_t i = 0;
  while (i < length && state_ != State::done && state_ != State::failed) {
    const char c = data[i];
    switch (state_) {
      case State::size: {
        const int h = hex_value(c);
        if (h >= 0) {
          // Fifteen hex digits are 60 bits, so size_ cannot overflow. Leading zeros count towards
          // the limit too.
          if (++digits_ > 15) {
            state_ = State::failed;
            continue;
          }
          size_ = size_ * 16 + static_cast<uint64_t>(h);
          ++i;
          continue;
        }
        if (digits_ == 0) {
          state_ = State::failed;
          continue;
        }
        if (c == ';' || is_blank(c)) {
          state_ = State::extension;
        } else if (c == '\r') {
          state_ = State::size_lf;
        } else if (c == '\n') {
          remaining_ = size_;
          state_ = size_ == 0 ? State::trailer_start : State::data;
        } else {
          state_ = State::failed;
          continue;
        }
        ++i;
        break;
      }
      case State::extension:
        if (c == '\n') {
          remaining_ = size_;
          state_ = size_ == 0 ? State::trailer_start : State::data;
        }
        ++i;
        break;
      case State::size_lf:
        if (c != '\n') {
          state_ = State::failed;
          continue;
        }
        remaining_ = size_;
        state_ = size_ == 0 ? State::trailer_start : State::data;
        ++i;
        break;
      case State::data: {
        // Passes on as much as is at hand in one call: with 10 bytes left in the chunk and 4
        // available, sink gets 4 and remaining_ becomes 6.
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(remaining_, length - i));
        sink(data + i, n);
        i += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          state_ = State::data_cr;
        }
        break;
      }
      case State::data_cr:
        if (c == '\r') {
          state_ = State::data_lf;
        } else if (c == '\n') {
          state_ = State::size;
          // Both fields must be cleared before the next size line, since its digits are added to
          // what they hold.
          digits_ = 0;
          size_ = 0;
        } else {
          state_ = State::failed;
          continue;
        }
        ++i;
        break;
      case State::data_lf:
        if (c != '\n') {
          state_ = State::failed;
          continue;
        }
        state_ = State::size;
        digits_ = 0;
        size_ = 0;
        ++i;
        break;
      case State::trailer_start:
        if (c == '\r') {
          state_ = State::trailer_lf;
        } else if (c == '\n') {
          // The empty line ends the body, and bytes after it are not consumed, so they stay with
          // the caller.
          state_ = State::done;
        } else {
          state_ = State::trailer_line;
        }
        ++i;
        break;
      case State::trailer_line:
        if (c == '\n') {
          state_ = State::trailer_start;
        }
        ++i;
        break;
      case State::trailer_lf:
        if (c != '\n') {
          state_ = State::failed;
          continue;
        }
        state_ = State::done;
        ++i;
        break;
      case State::done:
      case State::failed:
        break;
    }
  }
  return i;
}

}  // namespace bastivo::test
