// The client named by X-Forwarded-For, as a trusted forwarder (a proxy in
// front of the firewall) hands it on.
#pragma once

#include <span>

#include "base/ip_address.h"
#include "base/ip_network.h"
#include "base/span.h"

namespace bastivo {

// The client that the X-Forwarded-For lines (their values, in the order of
// the head; all lines together are one list) name for a request from a
// trusted forwarder: the right-most address that is none of trusted, or the
// left-most when every one is. Each forwarder appends the address it took
// the request from, so the right-most untrusted entry is the last one that
// someone trusted wrote; whatever stands left of it the client may have made
// up. peer when there are no lines or any entry is not an address (a name,
// "unknown", a port, an empty entry): a list that cannot be read is not
// guessed at.
IpAddress forwarded_client(std::span<const Span> lines, const IpAddress& peer, std::span<const IpNetwork> trusted);

// Whether address lies in any of networks.
bool listed(std::span<const IpNetwork> networks, const IpAddress& address);

}  // namespace bastivo
