/*
 * Builds access and attack log lines by appending to a string the caller owns; nothing here clears
 * that string or writes it anywhere. A combined line is made by combined_head, combined_answer and
 * combined_tail in that order, a JSON line by json_head and then either json_answer or
 * json_refusal, which closes the object. Text the client sent passes through put_escaped, to which
 * put_combined and put_json_string each give their own test for a plain byte and their own escape.
 * The time texts come ready-made in the request, in the forms log_times writes.
 */
#include "engine/log_formats.h"

#include <cinttypes>
#include <cstdio>

#include "config/site_config.h"

namespace bastivo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The largest 64-bit value has 20 digits, so 24 bytes hold any number with its terminator.
void put_number(std::string& out, uint64_t value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%" PRIu64, value);
  out.append(text, static_cast<std::size_t>(n));
}

// A field of a combined line. In a word (the request line's parts, the
// user) a blank would split the field and is escaped; in a quoted field
// (Referer, User-Agent) it stays, and only the quote and the backslash must
// not stand as they are.
// Appends text, each byte for which plain(byte) is false written by
// escape; runs of plain bytes go in at once.
template <class Plain, class Escape>
void put_escaped(std::string& out, Span text, Plain plain, Escape escape) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // A text that begins with a byte to escape gives an empty run, which appends nothing. Each
    // pass moves p by at least one byte, so the loop ends.
    const char* run = p;
    while (p < end && plain(static_cast<unsigned char>(*p))) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p < end) escape(static_cast<unsigned char>(*p++));
  }
}

void put_combined(std::string& out, Span text, bool word) {
  if (text.empty()) {
    out += '-';
    return;
  }
  put_escaped(
      out, text,
      [word](unsigned char byte) {
        return byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && !(word && byte == ' ');
      },
      [&out](unsigned char byte) {
        // One hex digit for each half of the byte: a quote, 0x22, becomes \x22. The array has no
        // terminator, so its size is passed along.
        const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0f]};
        out.append(escaped, sizeof escaped);
      });
}

void put_json_string(std::string& out, Span text) {
  out += '"';
  put_escaped(
      out, text, [](unsigned char byte) { return byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\'; },
      [&out](unsigned char byte) {
        if (byte == '"' || byte == '\\') {
          const char escaped[] = {'\\', static_cast<char>(byte)};
          out.append(escaped, sizeof escaped);
        } else {
          const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0f]};
          out.append(escaped, sizeof escaped);
        }
      });
  out += '"';
}

// The name goes out unescaped, so it must be a text that needs no escaping. Only the field right
// after the opening brace may set first, which leaves out the comma.
void put_json_field(std::string& out, const char* name, Span text, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
  put_json_string(out, text);
}

// "+0100", "-0530".
void put_zone(std::string& out, long zone_seconds, bool colon) {
  // Zones lie within a day of UTC.
  const int minutes = static_cast<int>(((zone_seconds < 0 ? -zone_seconds : zone_seconds) / 60) % (24 * 60));
  char text[16];
  // The sign comes from zone_seconds because minutes has lost it: -19800 gives 330 minutes, and so
  // -05:30 or -0530.
  std::snprintf(text, sizeof text, colon ? "%c%02d:%02d" : "%c%02d%02d", zone_seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  out += text;
}

}  // namespace

void log_times(const std::tm& when, long zone_seconds, char combined[kLogTimeText], char json[kLogTimeText]) {
  std::string zone;
  put_zone(zone, zone_seconds, false);
  // With a three-letter month this writes 21 characters and the zone 5 more; the JSON form takes
  // 19 and 6. Both fit kLogTimeText with their terminator, and n is where the zone goes.
  std::size_t n = std::strftime(combined, kLogTimeText, "%d/%b/%Y:%H:%M:%S ", &when);
  std::snprintf(combined + n, static_cast<std::size_t>(kLogTimeText) - n, "%s", zone.c_str());
  zone.clear();
  put_zone(zone, zone_seconds, true);
  n = std::strftime(json, kLogTimeText, "%Y-%m-%dT%H:%M:%S", &when);
  std::snprintf(json + n, static_cast<std::size_t>(kLogTimeText) - n, "%s", zone.c_str());
}

void combined_head(const LoggedRequest& r, std::string& out) {
  char address[kIpTextSize];
  format_ip(r.address, address);
  out += address;
  // The dash fills the format's second field, the identd name, for which LoggedRequest has no
  // value.
  out += " - ";
  put_combined(out, r.user, true);
  out += " [";
  out += r.combined_time;
  out += "] \"";
  put_combined(out, r.method, true);
  out += ' ';
  put_combined(out, r.target, true);
  out += ' ';
  put_combined(out, r.version, true);
  out += '"';
}

void combined_answer(const LoggedAnswer& answer, std::string& out) {
  out += ' ';
  // A status of 0 is written as the digit; only the byte count turns into a dash.
  put_number(out, static_cast<uint64_t>(answer.status));
  out += ' ';
  // Apache's "%b": no body is "-".
  if (answer.bytes == 0) {
    out += '-';
  } else {
    put_number(out, answer.bytes);
  }
}

void combined_tail(const LoggedRequest& r, std::string& out) {
  out += " \"";
  put_combined(out, r.referer, false);
  out += "\" \"";
  put_combined(out, r.user_agent, false);
  out += "\"\n";
}

void json_head(const LoggedRequest& r, std::string& out) {
  out += '{';
  put_json_field(out, "time", r.json_time, true);
  char address[kIpTextSize];
  format_ip(r.address, address);
  put_json_field(out, "address", address);
  put_json_field(out, "user", r.user);
  put_json_field(out, "method", r.method);
  put_json_field(out, "target", r.target);
  put_json_field(out, "version", r.version);
  put_json_field(out, "referer", r.referer);
  put_json_field(out, "user_agent", r.user_agent);
}

void json_answer(const LoggedAnswer& answer, std::string& out) {
  out += ",\"status\":";
  put_number(out, static_cast<uint64_t>(answer.status));
  out += ",\"bytes\":";
  put_number(out, answer.bytes);
  char duration[40];
  // The longest result is 15 characters of name, 21 of number and 2 to close the line, 38 in all,
  // so 40 bytes are enough. 321 microseconds become 0.321.
  std::snprintf(duration, sizeof duration, ",\"duration_ms\":%.3f}\n", static_cast<double>(answer.duration_us) / 1000.0);
  out += duration;
}

// An empty rule or place is written as an empty string and not left out, so refusal lines have the
// same keys throughout.
void json_refusal(int status, const LoggedRefusal& refusal, std::string& out) {
  out += ",\"status\":";
  put_number(out, static_cast<uint64_t>(status));
  put_json_field(out, "reason", refusal.reason);
  put_json_field(out, "rule", refusal.rule);
  put_json_field(out, "place", refusal.place);
  out += "}\n";
}

}  // namespace bastivo
