// Command injection, recognised by how a shell reads a value pasted into a
// command line.
//
// The value is read as an argument of a command, by the POSIX shell (bare,
// inside double quotes and inside single quotes) and by the Windows command
// interpreter (bare and inside double quotes). Words are made as the shell
// makes them: quotes removed (c'a't, w"h"oami, $'\x63at'), escapes undone
// (wh\oami, w^h^o^a^m^i), empty expansions dropped (c$@at, wh${x}oami,
// who%x%ami), $IFS and ${IFS} taken for the blank they expand to, brace
// expansion ({cat,/etc/passwd}) split, globs and unknown expansions
// (/???/c?t, /e[t]c/passwd, ${PATH:0:1}, %COMSPEC:~0,1%) kept as
// wildcards that a known name may match.
//
// What comes after a separator (; & && | || a line break), inside a
// substitution ($(...), backticks, <(...)) or after a prefix command (sudo,
// env, nohup, xargs) is a command word. Refused: a command word that is a
// program an attack runs (whoami, uname, wget, curl, bash, powershell,
// certutil, ...); one that is also an everyday word (cat, find, sleep, type,
// dir) when it is spelled in pieces, or is followed by what it takes (an
// option, a path, an address, a variable) or, after a separator that only a
// shell uses, by nothing; a program named by its path (/bin/sh, /???/??t);
// the interpreter's IF and FOR /F forms; a function definition (the fork
// bomb :(){ :|:& };:); a redirection to or from the network or a system
// file; a system file named with wildcards or pieces anywhere. Lines that
// follow a line break are also read as the commands of mail and IMAP
// servers (MAIL FROM:, RCPT TO:, DATA, A1 LOGIN ...) and as added mail
// headers (Bcc: x@y).
//
// Prose passes: "cat food", "salt & pepper", "Tom & Jerry", "rock & roll",
// "find my phone", "Ping G425 driver", "echo dot".
#pragma once

#include "checks/detector.h"

namespace bastivo {

DetectorVerdict shell_detect(Span value, DetectorScratch& scratch);

}  // namespace bastivo
