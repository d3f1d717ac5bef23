// IPv4 addresses as the system holds them: 32-bit values in host order
// (a.b.c.d is a*2^24 + b*2^16 + c*2^8 + d). Each grammar that reads one is a
// function of its own, named for what it accepts, so that a reader of the
// code knows which one a field uses.
#pragma once

#include <cstdint>
#include <string_view>

namespace bastivo {

// The strict dotted quad the console's address fields take: 7 to 15
// characters, exactly four decimal numbers 0 to 255 separated by single
// dots, nothing else (leading zeros read as decimal: 010 is 10). Stores
// the address and returns true when text is one; leaves address alone
// otherwise.
bool parse_ipv4_dotted_quad(std::string_view text, uint32_t& address);

// The classic reading of config.xml's addresses, inet_addr's: one to four
// parts, each decimal, octal with a leading 0 or hexadecimal with 0x, the
// last part filling the bytes the others leave. A text that is not an
// address gives 255.255.255.255 (as does that address itself).
uint32_t parse_ipv4_classic(const char* text);

// The address in dotted decimal into out, NUL-terminated (at most 15
// characters).
void format_ipv4(uint32_t address, char out[16]);

}  // namespace bastivo
