// SQL injection, recognised by the statement a value makes of the query it
// is pasted into.
//
// A value reaches SQL in one of three places: where a number or a name
// stands (no quote), inside a string in single quotes, or inside one in
// double quotes. The value is read as it would be in each place: for the
// quoted ones from the first quote that would end the string. The lexer
// knows the common dialects (MySQL and MariaDB, PostgreSQL, SQL Server,
// Oracle, SQLite): strings in every quoting (doubled quotes, backslash
// escapes, N'', X'', E'', q'[...]', $tag$...$tag$), quoted names (`x`, [x]),
// comments of every style (--, #, /* */, and the MySQL version comments
// /*!50000 ... */ whose text is code), numbers in every spelling (1e0,
// .5, 0x1f, 0b1, 1_000, and the 1.e spellings MySQL skips), operators
// (<=>, !=, ||, &&, ::, :=, ->>), variables (@x, @@version).
//
// A parser then reads the tokens after the place closes (a closing quote,
// or the first number or name) and refuses when a well-formed continuation
// does what a value never does: compares constants (1=1, 'a'='a', 1 IS NOT
// NULL, 1 NOTNULL, 1 BETWEEN 0 AND 2), calls a known function, runs a
// sub-query, joins a SELECT with a set operation, stacks a statement after a
// semicolon, adds a clause (ORDER BY 3, INTO OUTFILE), or cuts the rest of
// the query off with a comment right after the closing quote; time and
// error probes (SLEEP(, BENCHMARK(, WAITFOR DELAY, EXTRACTVALUE(, @@version)
// everywhere. A value that stops making sense as SQL before any of that is
// prose: "select a size", "union of workers", O'Brien, rock 'n' roll.
#pragma once

#include "checks/detector.h"

namespace bastivo {

DetectorVerdict sql_detect(Span value, DetectorScratch& scratch);

}  // namespace bastivo
