// Paths that leave their tree or reach system and secret files, recognised
// after folding them as the file system would.
//
// Every path in a value (the value itself, or a word of it that holds a
// separator or begins with a dot or a tilde) is folded first: backslashes
// and the Unicode slashes some servers take for one (U+2215, U+2044) become
// '/', repeated separators one, "." segments go, ".." segments (also "...."
// and "..;" with Tomcat's path parameters) take the segment before them
// away, a NUL or '?' ends the path, Windows' trailing dots and spaces and
// "::$DATA" streams are dropped, a drive (c:), file: URLs, ~ and the
// Windows variables (%SYSTEMROOT%, %USERPROFILE%) are read as the roots they
// name, and letters are compared in either case.
//
// Refused: a path that climbs above where it starts (../../x); one at the
// root of the system tree that names a system tree (/etc/, /proc/self/,
// /sys/class/, /dev/tcp/, /root/, /var/log/, /run/secrets/); one that
// passes through a secret or a developer tool's dot-directory anywhere
// (.git, .svn, .env, .ssh, .aws, .kube, .docker, .vscode, .idea, .cursor,
// .claude, .github, .circleci, .terraform, .devcontainer, ...) or through
// WEB-INF or META-INF; one that names a Windows system file (win.ini,
// boot.ini, system32/config/sam, system32/drivers/etc/hosts,
// inetpub/wwwroot/web.config). /.well-known/ and ordinary paths pass, also
// Windows ones (C:\Users\alice\Documents\report.docx).
#pragma once

#include "checks/detector.h"

namespace bastivo {

DetectorVerdict path_detect(Span value, DetectorScratch& scratch);

// Whether path (one word: a file name a command is given) names a system
// or secret file by the rules above. Reads its first 512 bytes.
bool names_system_file(Span path);

}  // namespace bastivo
