#include "lib/forms/forms_state.h"

namespace qz {

// The forms layer keeps no state yet: no forms object, no cache.
void forms_reset_state() {}
void forms_cache_destroy() {}
void forms_cache_clear() {}

}  // namespace qz
