#include "base/ipv4.h"

#include <arpa/inet.h>

#include <cstdio>

namespace bastivo {

bool parse_ipv4_dotted_quad(std::string_view text, uint32_t& address) {
  if (text.size() < 7 || text.size() > 15) return false;
  uint32_t result = 0;
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = at;
    uint32_t part = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // A part past 255 is refused before it can overflow.
      part = part * 10 + static_cast<uint32_t>(text[at] - '0');
      if (part > 255) return false;
      ++at;
    }
    if (at == start) return false;
    result = (result << 8) | part;
    ++parts;
    if (at == text.size()) break;
    if (text[at] != '.' || parts == 4) return false;
    ++at;
  }
  if (parts != 4) return false;
  address = result;
  return true;
}

// INADDR_NONE, which inet_addr gives for a text that is not an address, is
// 255.255.255.255 in either byte order.
uint32_t parse_ipv4_classic(const char* text) { return ntohl(inet_addr(text)); }

void format_ipv4(uint32_t address, char out[16]) {
  std::snprintf(out, 16, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
}

}  // namespace bastivo
