// Which password file guards a request path: with site-wide authentication
// off, the ".htpasswd" of the path's directory inside one tree of the base
// directory, BASE/auth/site, so that /private/page.html is guarded by
// BASE/auth/site/private/.htpasswd.
#pragma once

#include <climits>
#include <cstddef>

#include "base/span.h"

namespace bastivo {

// Longest file name the system opens, with its NUL.
constexpr std::size_t kAuthNameMax = PATH_MAX;
// The per-directory password files' tree, below the base directory.
constexpr Span kSiteTree = "auth/site";

// Whether the per-directory tree (the first length bytes of tree, which is
// NUL-terminated) exists. Looked at once per engine second at most, so that
// a site without it pays no file lookup per request, and a tree made while
// the engine runs counts within a second. Only a tree known to be missing
// answers false.
bool tree_exists(const char* tree, std::size_t length);

// Writes the password file name for path into name: the tree (name[0,
// tree_length) already holds it), the directory of path and "/.htpasswd".
// name must hold tree_length + path.size() + 1 bytes. Returns the name's
// length (NUL-terminated), or -1 when the path holds a NUL byte once
// decoded, or the name is longer than a file name can be.
long map_directory(Span path, char* name, std::size_t tree_length);

}  // namespace bastivo
