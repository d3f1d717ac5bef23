// Which file of the site a request target names, read the way the backend
// behind the firewall reads it. The rules that stand for files (file types,
// per-directory passwords) must see the name the backend opens, not the
// bytes the client chose to spell it with.
#pragma once

#include <cstddef>

#include "base/span.h"

namespace bastivo {

// The part of target that an origin-form target ("/a/b?x=1") would be: the
// target itself when it starts with '/', else, for an absolute-form target
// ("http://host:80/a/b?x=1", also "host/a"), everything from the '/' that
// starts its path. Empty when the target has no path ("*", "http://h").
// Agrees with the path split_target finds for every target it accepts.
Span origin_form(Span target);

// Normalises a percent-decoded path in place as a backend maps it to a
// file: a segment ends at its first ';' (path parameters, which servers such
// as Tomcat drop), empty and "." segments are dropped, ".." drops the
// segment before it but never climbs above the root. The result keeps a
// leading '/' when path had one and ends with '/' when path did (so
// "/a/b.bak/." is "/a/b.bak", the file itself, as a server's normalisation
// takes it). Letters keep their case; a backslash is an ordinary byte.
// Returns the new length, never more than length.
std::size_t normalise_path(char* path, std::size_t length);

}  // namespace bastivo
