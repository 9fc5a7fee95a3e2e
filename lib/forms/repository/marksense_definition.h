// Store operations on a form's mark-sense definition.
#pragma once

#include <cstdint>

namespace qz {

// Empties the form's mark-sense definition: its mark-sense template image
// (when it has one) becomes an empty value, its groups directory is made
// anew and its zone, group and zone-group name lists become empty.
// Raises the store's codes (4103 for a form index outside the forms).
void clear_marksense_definition(const char* repository, int32_t form);

// clear_marksense_definition, then the form's old-format mark-sense zones
// and objects become empty values and the repository's MinUnsure,
// MaxUnsure and Method (or their defaults) are copied to the form.
void reset_form_marksense(const char* repository, int32_t form);

}  // namespace qz
