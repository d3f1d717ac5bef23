// The wizard's security levels: which groups of basic rules each puts in
// force.
#pragma once

namespace bastivo {

enum class SecurityLevel { High = 0, Normal = 1, Low = 2, Custom = 3 };

// Puts the basic rules of the level's groups in force and every other basic
// rule out of force (High 1-7, Normal 1, 2, 5, 6, Low 1, 6); Custom changes
// nothing. Touches nothing but the basic rules' status.
void apply_security_level(SecurityLevel level);

// Whether group id `group` is one of the level's groups.
bool level_has_group(SecurityLevel level, int group);

}  // namespace bastivo
