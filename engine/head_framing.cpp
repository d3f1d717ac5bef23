#include "engine/head_framing.h"

#include <string_view>

#include "base/ascii.h"
#include "engine/http_syntax.h"

namespace bastivo {

namespace {

// What the lines of a head say about an upgrade, gathered over all of them.
struct UpgradeLines {
  int lines = 0;        // Upgrade lines
  int protocols = 0;    // elements of their lists, empty ones included
  bool websocket = false;
  bool connection_option = false;  // Connection names "upgrade"
  bool key = false;                // Sec-WebSocket-Key with a value
};

// Only a complete WebSocket handshake may switch the connection: a backend
// that switched on anything less would carry whatever follows past every
// check, and a protocol such as h2c carries requests nothing here reads.
UpgradeKind upgrade_kind(const UpgradeLines& u) {
  if (u.lines == 0) return UpgradeKind::none;
  if (u.protocols == 1 && u.websocket && u.connection_option && u.key) return UpgradeKind::websocket;
  return UpgradeKind::other;
}

}  // namespace

// Walks the head line by line, on its own, so that every header line counts,
// also those beyond the slots the parser keeps. The lines end where the
// parser's do: at each line feed, the head at the first line that holds no
// colon (the empty line among them).
int frame_head(const char* head, std::size_t length, Framing& out) {
  out = Framing{};
  const std::string_view all(head, length);

  // A lone carriage return ends a line for some servers and not for others;
  // a NUL ends the text for some. Either lets the two sides see different
  // headers.
  if (all.find('\0') != std::string_view::npos) return -1;
  for (std::size_t cr = all.find('\r'); cr != std::string_view::npos; cr = all.find('\r', cr + 1)) {
    if (cr + 1 >= length || head[cr + 1] != '\n') return -1;
  }
  // Lines ended by CR LF and by a bare LF in one head: a server that ends
  // lines only at CR LF keeps "X: a\nContent-Length: 38" as one header and
  // takes the body the firewall let through for the next request.
  bool crlf = false;
  bool bare_lf = false;
  for (std::size_t lf = all.find('\n'); lf != std::string_view::npos; lf = all.find('\n', lf + 1)) {
    (lf > 0 && head[lf - 1] == '\r' ? crlf : bare_lf) = true;
  }
  if (crlf && bare_lf) return -1;

  std::size_t pos = all.find('\n');  // end of the request line
  if (pos == std::string_view::npos) return -1;
  ++pos;

  bool have_length = false;
  uint64_t content_length = 0;
  bool have_coding = false;
  bool chunked = false;  // chunked has been named; nothing may follow it
  UpgradeLines upgrade;

  while (pos < length) {
    const std::size_t lf = all.find('\n', pos);
    if (lf == std::string_view::npos) break;
    std::string_view line = all.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // The parser ends the head here, at the empty line or at any other
      // line without a colon. Any other is refused: a continuation line
      // belongs to the line above for a backend that still unfolds, a line
      // of vertical tabs or form feeds is a header line for others, and a
      // backend that skips a malformed line reads the lines after it as
      // headers of this request.
      if (!line.empty()) return -1;
      break;
    }

    const std::string_view name = line.substr(0, colon);
    if (!is_field_name(name)) return -1;
    const std::string_view value = trim_ows(line.substr(colon + 1));

    if (equals_lower(name, "content-length")) {
      // A second line is a list in other words.
      uint64_t n = 0;
      if (have_length || !content_length_value(value, n, true)) return -1;
      have_length = true;
      content_length = n;
    } else if (equals_lower(name, "transfer-encoding")) {
      have_coding = true;
      const bool ok = for_each_element(value, [&](std::string_view coding) {
        if (coding.empty() || chunked) return false;
        for (char ch : coding) {
          if (!is_tchar(static_cast<unsigned char>(ch))) return false;
        }
        chunked = equals_lower(coding, "chunked");
        return true;
      });
      if (!ok) return -1;
    } else if (equals_lower(name, "upgrade")) {
      ++upgrade.lines;
      for_each_element(value, [&](std::string_view protocol) {
        ++upgrade.protocols;
        if (equals_lower(protocol, "websocket")) upgrade.websocket = true;
        return true;
      });
    } else if (equals_lower(name, "connection")) {
      for_each_element(value, [&](std::string_view option) {
        if (equals_lower(option, "upgrade")) upgrade.connection_option = true;
        return true;
      });
    } else if (equals_lower(name, "sec-websocket-key")) {
      if (!value.empty()) upgrade.key = true;
    }
  }

  out.upgrade = upgrade_kind(upgrade);
  if (have_coding) {
    if (have_length || !chunked) return -1;
    out.kind = BodyKind::chunked;
  } else if (have_length) {
    out.kind = BodyKind::length;
    out.length = content_length;
  }
  return 0;
}

// The scanner has already refused control bytes and bare line ends; what is
// left to refuse is a line that a backend could read as another field than
// the firewall does.
int check_trailer_section(const char* section, std::size_t length) {
  std::string_view rest(section, length);
  for (;;) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos || lf == 0) return -1;
    const std::string_view line = rest.substr(0, lf - 1);  // without its CR LF
    rest.remove_prefix(lf + 1);
    if (line.empty()) return rest.empty() ? 0 : -1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_field_name(line.substr(0, colon))) return -1;
  }
}

}  // namespace bastivo
