// Which password file guards a request path: with site-wide authentication
// off, the ".htpasswd" of the deepest directory along the path inside one
// tree of the base directory, BASE/auth/site, as a web server applies a
// directory's access file to everything below it. So
// BASE/auth/site/private/.htpasswd guards /private/page.html,
// /private/sub/page and /private/index.php/extra alike, and a file at the
// tree's root guards the whole site.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>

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

// Writes the directory path the request path names after the tree (name[0,
// tree_length) already holds it), as the backend finds it: the query and a
// fragment cut off, percent escapes decoded once, then normalised
// (checks/served_path.h: ';' parameters, "." and ".." never above the
// tree's root, repeated slashes), case kept, with no trailing '/'. name
// must hold tree_length + path.size() + 2 bytes. Returns the length of what
// name then holds (the tree alone for the site's root), or -1 when the path
// holds a NUL byte once decoded.
long map_directory(Span path, char* name, std::size_t tree_length);

// Opens the password file that guards the path in name[0, length) (made by
// map_directory): "/.htpasswd" is tried in that directory, then in each one
// above it up to the tree's root, and the first that opens applies. One
// open per directory tried; name must hold length + 11 bytes. Returns the
// open file; or null with error 0 when no directory along the path holds
// one (the path is not protected), or with the errno of any other failure
// (a file that cannot be read keeps its directory closed).
std::FILE* open_guarding_file(char* name, std::size_t length, std::size_t tree_length, int& error);

}  // namespace bastivo
