// The literal text any match of a pattern must contain, read from the
// pattern's source.
//
// The library's own analysis knows a pattern's first and last bytes, which
// for most rules are letters any target holds. What rules are really about
// is a word or a sign in the middle: "union" and "select", "<" and "on",
// "../". Knowing that, the checks can tell from one pass over a target that
// most rules cannot match it, without running them.
//
// The answer is a conjunction of clauses, each a set of strings of which a
// matching subject contains at least one (letters in lower case: a subject
// is compared without regard to ASCII case, which is never stricter than
// the pattern). Nothing known is no clauses. The reading is conservative:
// whatever it does not understand (verbs, conditionals, recursion, extended
// mode) it takes to require nothing, so a clause is only ever left out, never
// one too many.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bastivo {

using LiteralClause = std::vector<std::string>;

// At most a few clauses, the most selective first; clauses that most
// ordinary targets would satisfy anyway are left out.
std::vector<LiteralClause> required_literals(std::string_view source);

}  // namespace bastivo
