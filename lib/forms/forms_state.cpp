/*
 * Forwards the forms layer's state calls to the identifier and the form cache, and keeps no state
 * of its own here.
 */
#include "lib/forms/forms_state.h"

#include "lib/forms/form_cache.h"
#include "lib/forms/identify/form_identifier.h"

namespace qz {

void forms_reset_state() { discard_identifier(); }
void forms_cache_destroy() { form_cache_destroy(); }
void forms_cache_clear() { form_cache_release_images(); }
void forms_cache_empty() { form_cache_clear(); }
void forms_cache_drop(const char* store_file) { form_cache_drop(store_file); }

}  // namespace qz
