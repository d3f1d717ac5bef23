// Backends given by name: which texts are host names, and what a name
// resolves to. Resolving may wait on the network: never call it on the
// engine's loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"

namespace bastivo {

// Whether text is a host name as DNS and /etc/hosts know them: labels of
// letters, digits, hyphens and underscores of 1 to 63 characters, neither
// beginning nor ending with a hyphen, separated by single dots (one at the
// end allowed), at most 253 characters, the last label not all digits (so
// that 1.2.3.256 is no name but a broken address).
bool is_host_name(std::string_view text);

// The addresses of host, an address literal (parse_ip) or a host name, in
// the order the resolver prefers them, each once, into addresses. Returns
// true, or false with error set to the resolver's reason ("Name or service
// not known") and addresses empty.
bool resolve_host(std::string_view host, std::vector<IpAddress>& addresses, std::string& error);

}  // namespace bastivo
