#include "engine/head_framing.h"

#include <string_view>

#include "base/ascii.h"
#include "engine/head_parser.h"
#include "engine/http_syntax.h"

namespace bastivo {

namespace {

// Only a complete WebSocket handshake may switch the connection: a backend
// that switched on anything less would carry whatever follows past every
// check, and a protocol such as h2c carries requests nothing here reads.
UpgradeKind upgrade_kind(const FramingLines& f) {
  if (f.upgrade_lines == 0) return UpgradeKind::none;
  if (f.upgrade_protocols == 1 && f.websocket && f.connection_upgrade && f.websocket_key) {
    return UpgradeKind::websocket;
  }
  return UpgradeKind::other;
}

inline void keep_longer(Span& longest, Span value) {
  if (value.size() > longest.size() || longest.data() == nullptr) longest = value;
}

// What each header the firewall reads does with its line: the framing ones
// read the value trimmed of blanks and tabs, as a backend reads it; the
// limited ones keep the longest value, so that neither a short second copy
// of a header nor a long one beyond the slots the parser keeps escapes its
// limit.
using LineReader = void (*)(HeaderLines& lines, std::string_view trimmed, Span value);

void read_content_length(HeaderLines& lines, std::string_view trimmed, Span) {
  FramingLines& f = lines.framing;
  // A second line is a list in other words.
  uint64_t n = 0;
  if (f.have_length || !content_length_value(trimmed, n, true)) {
    f.malformed = true;
    return;
  }
  f.have_length = true;
  f.content_length = n;
}

void read_transfer_encoding(HeaderLines& lines, std::string_view trimmed, Span) {
  FramingLines& f = lines.framing;
  f.have_coding = true;
  const bool ok = for_each_element(trimmed, [&](std::string_view coding) {
    if (coding.empty() || f.chunked) return false;
    for (char ch : coding) {
      if (!is_tchar(static_cast<unsigned char>(ch))) return false;
    }
    f.chunked = equals_lower(coding, "chunked");
    return true;
  });
  if (!ok) f.malformed = true;
}

void read_upgrade(HeaderLines& lines, std::string_view trimmed, Span) {
  FramingLines& f = lines.framing;
  ++f.upgrade_lines;
  for_each_element(trimmed, [&](std::string_view protocol) {
    ++f.upgrade_protocols;
    if (equals_lower(protocol, "websocket")) f.websocket = true;
    return true;
  });
}

void read_connection(HeaderLines& lines, std::string_view trimmed, Span) {
  for_each_element(trimmed, [&](std::string_view option) {
    if (equals_lower(option, "upgrade")) lines.framing.connection_upgrade = true;
    return true;
  });
}

void read_websocket_key(HeaderLines& lines, std::string_view trimmed, Span) {
  if (!trimmed.empty()) lines.framing.websocket_key = true;
}

void read_authorization(HeaderLines& lines, std::string_view, Span value) {
  ++lines.authorization_lines;
  keep_longer(lines.authorization, value);
}

void read_cookie(HeaderLines& lines, std::string_view, Span value) { keep_longer(lines.cookie, value); }
void read_user_agent(HeaderLines& lines, std::string_view, Span value) { keep_longer(lines.user_agent, value); }
void read_referer(HeaderLines& lines, std::string_view, Span value) { keep_longer(lines.referer, value); }
void read_forwarded_for(HeaderLines& lines, std::string_view, Span value) {
  ++lines.forwarded_for_lines;
  lines.forwarded_for = value;
}

struct KnownHeader {
  std::string_view name;  // lower case
  LineReader read;
  bool framing;  // read in a head only, never in a trailer section
};

constexpr KnownHeader kKnownHeaders[] = {
    {"content-length", read_content_length, true},
    {"transfer-encoding", read_transfer_encoding, true},
    {"upgrade", read_upgrade, true},
    {"connection", read_connection, true},
    {"sec-websocket-key", read_websocket_key, true},
    {"authorization", read_authorization, false},
    {"cookie", read_cookie, false},
    {"user-agent", read_user_agent, false},
    {"referer", read_referer, false},
    {"x-forwarded-for", read_forwarded_for, true},
};

}  // namespace

void read_field_line(HeaderLines& lines, Span name, Span raw_value, Span value, bool in_head) {
  if (!is_field_name(name)) {
    lines.framing.malformed = true;
    return;
  }
  for (const KnownHeader& header : kKnownHeaders) {
    if (header.name.size() != name.size() || (header.framing && !in_head) || !equals_lower(name, header.name)) {
      continue;
    }
    header.read(lines, header.framing ? trim_ows(raw_value) : std::string_view(), value);
    return;
  }
}

// The header lines were read by the parser, each once (read_field_line);
// what is left are the bytes of the head as a whole.
int frame_head(const char* buf, const ParsedHead& head, Framing& out) {
  out = Framing{};
  const std::size_t length = static_cast<std::size_t>(head.head_length);
  const std::string_view all(buf, length);
  const FramingLines& f = head.lines.framing;

  // A lone carriage return ends a line for some servers and not for others;
  // a NUL ends the text for some. Either lets the two sides see different
  // headers.
  if (all.find('\0') != std::string_view::npos) return -1;
  for (std::size_t cr = all.find('\r'); cr != std::string_view::npos; cr = all.find('\r', cr + 1)) {
    if (cr + 1 >= length || buf[cr + 1] != '\n') return -1;
  }
  // Lines ended by CR LF and by a bare LF in one head: a server that ends
  // lines only at CR LF keeps "X: a\nContent-Length: 38" as one header and
  // takes the body the firewall let through for the next request.
  if (f.crlf && f.bare_lf) return -1;
  if (f.malformed) return -1;

  out.upgrade = upgrade_kind(f);
  if (f.have_coding) {
    if (f.have_length || !f.chunked) return -1;
    out.kind = BodyKind::chunked;
  } else if (f.have_length) {
    out.kind = BodyKind::length;
    out.length = f.content_length;
  }
  return 0;
}

// The scanner has already refused control bytes and bare line ends; what is
// left to refuse is a line that a backend could read as another field than
// the firewall does.
int read_trailer_section(const char* section, std::size_t length, HeaderLines& out) {
  out = HeaderLines{};
  std::string_view rest(section, length);
  for (;;) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos || lf == 0) return -1;
    const std::string_view line = rest.substr(0, lf - 1);  // without its CR LF
    rest.remove_prefix(lf + 1);
    if (line.empty()) return rest.empty() ? 0 : -1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return -1;
    // The value as the parser measures one: from its first byte that is not
    // white space.
    std::size_t start = colon + 1;
    while (start < line.size() && is_blank(static_cast<unsigned char>(line[start]))) ++start;
    read_field_line(out, line.substr(0, colon), line.substr(colon + 1), line.substr(start), false);
    if (out.framing.malformed) return -1;
  }
}

}  // namespace bastivo
