// Global state of the forms layer: the forms object and the form cache
// (lib/forms/form_cache.h), under the names the frame calls.
#pragma once

namespace qz {

// Clears the forms layer's state words and destroys the forms object.
void forms_reset_state();
// Destroys the form cache list and its entries (form_cache_destroy).
void forms_cache_destroy();
// Drops the images of every cached set; entries and sets stay
// (form_cache_release_images).
void forms_cache_clear();
// Destroys every entry; the list stays (form_cache_clear).
void forms_cache_empty();
// Destroys the entries of that repository file.
void forms_cache_drop(const char* store_file);

}  // namespace qz
