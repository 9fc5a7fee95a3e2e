#include "lib/forms/forms_state.h"

#include "lib/forms/identify/form_identifier.h"

namespace qz {

// The cached form identifier is the forms layer's only state so far; the
// forms cache has no entries yet.
void forms_reset_state() { discard_identifier(); }
void forms_cache_destroy() {}
void forms_cache_clear() {}

}  // namespace qz
