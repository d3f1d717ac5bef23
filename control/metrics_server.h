// The metrics endpoint: GET /metrics in the Prometheus text format, on an
// address and port of its own (never the site's), served by a thread of its
// own so that a scrape never waits for the engine's loop nor holds it up.
#pragma once

#include <cstdint>
#include <string>

namespace bastivo {

// Starts serving on address (IPv4, host order) and port, replacing an
// endpoint already served. Returns false, with error set to a sentence, when
// the port is the site's (site_port) or cannot be listened on.
bool metrics_server_start(uint32_t address, uint16_t port, uint16_t site_port, std::string& error);

// Stops serving and waits for the thread; does nothing when none runs.
void metrics_server_stop();

// Starts or stops the endpoint as the configuration's <metrics> asks, for a
// run of the engine that listens on the configuration's listen_port (also
// after a reload: an endpoint already where it is asked to be is kept). A
// failure is said on standard error; the engine runs on without it.
void metrics_server_for_run();

}  // namespace bastivo
