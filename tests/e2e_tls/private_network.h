// The network namespace the TLS test program runs in (see
// private_network.cpp, which also holds the program's main).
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

}  // namespace bastivo::test
