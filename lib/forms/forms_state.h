// Global state of the forms layer: the forms object and the form cache.
#pragma once

namespace qz {

// Clears the forms layer's state words and destroys the forms object.
void forms_reset_state();
// Destroys the form cache list and its entries.
void forms_cache_destroy();
// Releases the contents of every cache entry; the list stays.
void forms_cache_clear();

}  // namespace qz
