// The network namespace a test program runs in when it listens on fixed
// ports or needs addresses of its own: its main calls
// enter_private_network first thing.
#pragma once

#include <string>

namespace bastivo::test {

// Moves this process into a new network namespace with its loopback
// interface up; every process it starts inherits it. Called once, first
// thing in main.
void enter_private_network();

// Empty when the process runs in its private network; otherwise what kept
// the namespace from being made.
const std::string& private_network_failure();

// Adds address (IPv4 or IPv6) to the loopback interface of the private
// network, with a host prefix, so that clients may connect from it.
// Returns an empty text, or what failed.
std::string add_loopback_address(const std::string& address);

}  // namespace bastivo::test
