// Form identification: which form of a repository a filled page is, in
// which of four orientations it lies, and the transform that lays the
// form's fingerprint onto it. Also stores the fingerprint of a page as a
// form's and aligns a page to one template directly.
//
// One identifier is kept for the whole library between FormId calls (its
// per-form summaries, the recent-match cache and the connection graph) and
// discarded whenever the repository may have changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/base/error_codes.h"
#include "lib/forms/identify/features.h"
#include "lib/image/model/align_transform.h"

namespace qz {

// Settings of one identification pass, derived from a level 0..100.
struct PassSettings {
  int32_t enabled = 1;
  int32_t pass_number = 1;
  int32_t always_kinds = 1;     // kinds always built
  int32_t allowed_kinds = 0;    // kinds built when the list is short
  int32_t object_based = 0;
  int32_t object_level = 3;
  int32_t quality = 50;         // threshold of a match
  int32_t quick_always = 0;
  int32_t exhaustive_when_weak = 0;
  int32_t exhaustive_always = 0;
  int32_t refine = 0;           // through the connection graph
  int32_t matcher_mode = 0;
  int32_t matcher_shear = 0;
  int32_t matcher_radius = 500;
  int32_t minimum_features = 0;
  int32_t matcher_minimum = 50;
  int32_t matcher_level = 1;
  int32_t matcher_scale = 0;
  int32_t margin = 1;           // ambiguity margin
  bool operator==(const PassSettings&) const = default;
};

// Orientation switches of the Options value.
constexpr int32_t kTryRight = 1;  // orientation 3
constexpr int32_t kTry180 = 2;    // orientation 2
constexpr int32_t kTryLeft = 4;   // orientation 1

PassSettings pass_settings_for_level(int32_t level, int32_t forms, bool any_orientation);
struct DerivedPasses {
  PassSettings pass1, pass2;
  int32_t kind_mask = 0;
};
DerivedPasses derive_passes(int32_t pass1_quality, int32_t pass2_quality, int32_t options, int32_t forms);
// Size of the per-form summaries: 12..32.
int32_t summary_size(int32_t pass1_quality, int32_t forms);

// Builds the page's list for a pass.
void build_pass_features(FeatureList& list, int16_t handle, const PassSettings& p);

// The connection graph of look-alike forms.
struct FormConnections {
  std::vector<std::vector<int32_t>> neighbours;
  void add_edge(int32_t a, int32_t b) {
    neighbours[static_cast<size_t>(a)].push_back(b);
    neighbours[static_cast<size_t>(b)].push_back(a);
  }
};
std::vector<uint8_t> encode_connections(const FormConnections& graph);
// A malformed value, one of another node count than forms, or a neighbour
// index outside the forms raises 4407; graph unchanged then.
void decode_connections(FormConnections& graph, const uint8_t* value, int64_t size, int32_t forms);

// ---- Backends of the exports ---------------------------------------------

// FormId: the form index, -2 when no form was identified; raises on failure.
int16_t identify_form(int16_t handle, const char* repository, int16_t report);
// Forgets the cached identifier.
void discard_identifier();
// SetFormId's training step: 0, or -1 with the last error set.
int16_t store_fingerprint(int16_t handle, const char* repository, int16_t form);
// Invalidates the stored connection graph (a one-byte value).
void invalidate_connections(const char* repository);
// FindAnchor modes 0, 1 (align), 2 (nothing); 0, or -1 with the last error.
int16_t find_anchor(int16_t reference, int16_t page, AlignTransform* out, int16_t mode);

// The stored fingerprint of a form: reads it (false when the form has no
// single readable fingerprint) and replaces it (drops the form's
// fingerprints, adds one named after the form, writes the bytes).
bool read_form_fingerprint(const char* repository, int32_t form, std::vector<uint8_t>& bytes);
void write_form_fingerprint(const char* repository, int32_t form, const uint8_t* bytes, int32_t size);

}  // namespace qz
