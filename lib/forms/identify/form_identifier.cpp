/*
 * Finds which form of a repository a page image shows by matching the page's feature list against
 * stored fingerprints, and gives the transform between them. Levels derived from stored quality
 * parameters set up one or two passes; each pass searches the page at the chosen quarter turns,
 * trying recent matches, then cheap summaries, then full prints, and follows a graph of similar
 * forms. One identifier object is kept between calls with its summaries, graph, thresholds and
 * cache. The anchor search reuses its last transform while the identified image is still behind
 * its handle, and otherwise matches two images directly.
 */
#include "lib/forms/identify/form_identifier.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lib/base/errors.h"
#include "lib/base/messages.h"
#include "lib/base/tb_exception.h"
#include "lib/forms/identify/matcher.h"
#include "lib/forms/repository/repository_store.h"
#include "lib/forms/repository/repository_tree.h"
#include "lib/forms/store/name_list.h"
#include "lib/image/io/image_table.h"
#include "qz40m32.h"

namespace qz {

// ---- Pass settings ------------------------------------------------------------

PassSettings pass_settings_for_level(int32_t level, int32_t forms, bool any_orientation) {
  const int32_t l = level;
  // The level is scaled by the number of forms, so a large repository reaches the costlier
  // settings sooner. With under 50 forms m is 90% of l, with 500 forms it equals l, with 1000 it
  // is 110%. Level 45 and 10 forms give m = 40.
  const int32_t m = ((forms * 20 / 1000 + 90) * l) / 100;
  PassSettings p;
  // Level 45 gives 27 + 20 = 47, raised to 50; level 100 gives 80.
  p.quality = std::clamp((l * 60 + 50) / 100 + 20, 50, 80);
  p.matcher_radius = l * 1500 / 100 + 500;
  p.minimum_features = m * 4 / 10;
  p.margin = std::max(l / 40 + 1, 1);
  p.exhaustive_when_weak = l > 7;
  p.refine = l > 22;
  if (l > 37) p.allowed_kinds = 2;
  if (m > 45) p.matcher_level = 2;
  if (l > 49) p.always_kinds = 3;
  if (m > 53) p.allowed_kinds |= 12;
  p.quick_always = l > 57;
  if (m > 61) p.always_kinds |= 16;
  if (m > 65) p.always_kinds |= 12;
  // This step replaces the kinds gathered so far: object-based building starts again from the two
  // along kinds. The steps below it may add enclosed shapes and rules back, so their order
  // matters.
  if (m > 69) {
    p.object_based = 1;
    p.always_kinds = 3;
    p.allowed_kinds = 0;
  }
  p.matcher_shear = m > 73;
  if (l > 77) p.always_kinds |= 16;
  p.matcher_scale = l > 81;
  if (m > 85) p.matcher_level += 1;
  p.matcher_mode = l > 89;
  if (l > 93) p.always_kinds |= 12;
  // With few forms, full matching costs little, so the thorough searches are on at any level.
  if (forms < 5) {
    p.quick_always = p.exhaustive_when_weak = p.exhaustive_always = p.refine = 1;
    if (l >= 26) {
      p.matcher_shear = p.matcher_scale = 1;
      p.matcher_level += 1;
    }
  } else if (forms <= 24) {
    p.quick_always = p.refine = 1;
    if (l >= 26) p.matcher_level += 1;
  }
  if (any_orientation) p.matcher_level += 1;
  // allowed_kinds always includes always_kinds, which lets build_pass_features test allowed_kinds
  // alone for the first family.
  p.allowed_kinds |= p.always_kinds;
  return p;
}

namespace {

// Quality, margin, radius, minimum features and matcher minimum are not compared: passes that
// differ only in these count as the same search, and derive_passes then drops the second.
bool same_search(const PassSettings& a, const PassSettings& b) {
  return a.enabled == b.enabled && a.always_kinds == b.always_kinds && a.allowed_kinds == b.allowed_kinds &&
         a.object_based == b.object_based && a.object_level == b.object_level &&
         a.quick_always == b.quick_always && a.exhaustive_when_weak == b.exhaustive_when_weak &&
         a.exhaustive_always == b.exhaustive_always && a.refine == b.refine &&
         a.matcher_mode == b.matcher_mode && a.matcher_shear == b.matcher_shear &&
         a.matcher_level == b.matcher_level && a.matcher_scale == b.matcher_scale;
}

}  // namespace

DerivedPasses derive_passes(int32_t q1, int32_t q2, int32_t options, int32_t forms) {
  const bool any = (options & 7) != 0;
  for (int32_t bit : {kTryRight, kTry180, kTryLeft}) {
    if (options & bit) q1 += 3;
  }
  q1 = std::clamp(q1, 0, 100);
  q2 = std::clamp(q2, 0, 100);
  // q2 says how far pass 2 moves from the level of pass 1 towards 100, scaled by q1. For q1 = 50,
  // q2 = 50 and no extra orientation, t = 25, l1 = 45 and l2 = 55 * 25 / 100 + 45 = 58. With q2 =
  // 0 both levels are equal and there is no second pass.
  const int32_t t = q1 * q2 / 100;
  const int32_t l1 = q1 * 9 / 10;
  const int32_t l2 = (100 - l1) * t / 100 + l1;
  DerivedPasses d;
  d.pass1 = pass_settings_for_level(l1, forms, any);
  d.pass1.pass_number = 1;
  d.pass2 = pass_settings_for_level(l2, forms, any);
  d.pass2.pass_number = 2;
  // The two object levels are moved apart before the comparison below, so two object-based passes
  // do not count as the same search.
  if (d.pass1.object_based && d.pass2.object_based) {
    d.pass1.object_level += 1;
    d.pass2.object_level -= 1;
  }
  if (same_search(d.pass1, d.pass2) || t < 1) d.pass2.enabled = 0;
  // With a second pass to fall back on, the first is made stricter, so that a doubtful page moves
  // on instead of being accepted. A quality of 50 becomes (100 + 80) / 3 = 60 and a margin of 2
  // becomes 6, while pass 2 accepts at 50 or less and without a margin.
  if (d.pass2.enabled) {
    d.pass1.quality = (d.pass1.quality * 2 + 80) / 3;
    d.pass2.quality = std::min(d.pass2.quality, 50);
    d.pass2.margin = 0;
    d.pass1.margin = d.pass1.margin * 2 + 2;
    d.pass1.matcher_minimum = (d.pass1.matcher_minimum + 100) / 2;
  }
  d.pass1.matcher_mode = 0;
  d.pass2.matcher_radius *= 2;
  d.pass2.matcher_level = d.pass2.matcher_level * 4 / 3;
  // The mask decides which stored features load_print keeps, so it must cover the kinds of both
  // passes.
  d.kind_mask = d.pass1.always_kinds | d.pass1.allowed_kinds;
  if (d.pass2.enabled) d.kind_mask |= d.pass2.always_kinds | d.pass2.allowed_kinds;
  // A quarter turn swaps the kinds along x and y, so the stored features along y are needed to
  // match a page whose features along x were turned.
  if (options & (kTryLeft | kTryRight)) {
    if (d.kind_mask & kKindAlongX) d.kind_mask |= kKindAlongY;
    if (d.kind_mask & kKindRuleX) d.kind_mask |= kKindRuleY;
  }
  return d;
}

// Quality 50 gives 16 + 8 = 24 features; 10 forms add 5 for 29, while more than 50 forms add
// nothing. The clamp also covers a quality parameter outside 0..100.
int32_t summary_size(int32_t pass1_quality, int32_t forms) {
  int32_t s = pass1_quality * 32 / 100 + 8;
  if (forms > 0) s += 50 / forms;
  return std::clamp(s, 12, 32);
}

// Object-based passes build at object level and take the families left out from a plain build.
// Other passes add families one at a time and stop adding optional ones once the list is long
// enough.
void build_pass_features(FeatureList& list, int16_t handle, const PassSettings& p) {
  if (p.object_based) {
    const bool rules = (p.always_kinds & (kKindRuleX | kKindRuleY)) != 0;
    const bool enclosed = (p.always_kinds & kKindEnclosed) != 0;
    build_object_features(list, handle, true, rules, enclosed, p.object_level);
    if (rules && enclosed) return;
    FeatureList rest;
    build_features(rest, handle, false, !rules, !enclosed, 0);
    list = merge_features(list, rest);
    return;
  }
  FeatureList l;
  build_features(l, handle, false, false, false, 0);
  if (handle == -1) {
    list = std::move(l);
    return;
  }
  // The count is read at each call, so the order of the calls below matters: an allowed but not
  // required family is built only if the families before it left fewer than minimum_features.
  const auto wanted = [&](int32_t kinds) {
    return (p.always_kinds & kinds) != 0 || ((p.allowed_kinds & kinds) != 0 && l.count() < p.minimum_features);
  };
  if (p.allowed_kinds & kKindAlongX) add_feature_family(l, handle, kKindAlongX, 0);
  if (wanted(kKindAlongY)) add_feature_family(l, handle, kKindAlongY, 0);
  if (wanted(kKindEnclosed)) add_feature_family(l, handle, kKindEnclosed, 0);
  if (wanted(kKindRuleX | kKindRuleY)) add_feature_family(l, handle, kKindRuleX | kKindRuleY, 0);
  finish_features(l);
  list = std::move(l);
}

// ---- Connection graph ------------------------------------------------------------

namespace {

// The encoder writes all 16 bytes. The decoder compares the first 9, takes any five digits after
// them and checks the last two bytes by themselves.
constexpr uint8_t kGraphHeader[16] = {'O', 'H', 'V', 'N', 'F', 'C', 10, 26, 'V', '0', '0', '0', '0', '0', 10, 26};
constexpr const char* kConnectionsKey = "/FormID/GlobalDefaultParameters/Connections";
constexpr const char* kPass1Key = "/FormID/GlobalDefaultParameters/Pass1Quality";
constexpr const char* kPass2Key = "/FormID/GlobalDefaultParameters/Pass2Quality";
constexpr const char* kOptionsKey = "/FormID/GlobalDefaultParameters/Options";

void put16(std::vector<uint8_t>& v, int32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// Raises for any malformed graph; load_graph catches it and builds the graph anew.
[[noreturn]] void bad_graph() { raise_error(kErrBadConnections, "\nFORM CONNECTIONS ARE MALFORMED"); }

}  // namespace

// Layout: 16 header bytes, the form count in 4 bytes low byte first, a 2 at offset 20, zeros up to
// offset 36, then per form a 2-byte count and 2-byte form numbers. Three forms with the lists {1},
// {0} and {} take 36 + 4 + 4 + 2 = 46 bytes.
std::vector<uint8_t> encode_connections(const FormConnections& graph) {
  std::vector<uint8_t> v(kGraphHeader, kGraphHeader + 16);
  const uint32_t n = static_cast<uint32_t>(graph.neighbours.size());
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(n >> (8 * i)));
  v.push_back(2);
  v.resize(36, 0);
  for (const auto& list : graph.neighbours) {
    put16(v, static_cast<int32_t>(list.size()));
    for (int32_t x : list) put16(v, x);
  }
  return v;
}

// The caller's graph is replaced only after the whole value has been read, so a malformed value
// leaves it as it was. The size check comes first because the fixed fields are read without
// further checks.
void decode_connections(FormConnections& graph, const uint8_t* value, int64_t size, int32_t forms) {
  if (!value || size < 36 || std::memcmp(value, kGraphHeader, 9) != 0 || value[14] != 10 || value[15] != 26 ||
      value[20] != 2) {
    bad_graph();
  }
  for (int i = 9; i < 14; ++i) {
    if (value[i] < '0' || value[i] > '9') bad_graph();
  }
  const int64_t n = static_cast<int64_t>(uint32_t{value[16]} | uint32_t{value[17]} << 8 |
                                         uint32_t{value[18]} << 16 | uint32_t{value[19]} << 24);
  // A graph over another number of forms belongs to another repository
  // state: it is rebuilt.
  if (n != forms) bad_graph();
  // Every form has at least its 2-byte neighbour count: a count the value
  // cannot hold is refused before the lists are allocated.
  if (n > (size - 36) / 2) bad_graph();
  FormConnections out;
  out.neighbours.resize(static_cast<size_t>(n));
  int64_t at = 36;
  const auto get16 = [&]() {
    if (at + 2 > size) bad_graph();
    const int32_t x = value[at] | value[at + 1] << 8;
    at += 2;
    return x;
  };
  for (int64_t i = 0; i < n; ++i) {
    const int32_t count = get16();
    for (int32_t k = 0; k < count; ++k) {
      const int32_t x = get16();
      // Neighbours are used later as indexes into the score and neighbour lists, so each must be
      // below the form count.
      if (x >= n) bad_graph();
      out.neighbours[static_cast<size_t>(i)].push_back(x);
    }
  }
  graph = std::move(out);
}

// ---- Stored fingerprints --------------------------------------------------------------

namespace {

// A form must have exactly one fingerprint; none or several raise. The print is looked up by
// listing because its name need not be the form's name.
std::string fingerprint_key(RepositoryStore& store, int32_t form) {
  GrowString name(kTextGrowStep);
  form_name_at(store, form, name);
  NameList prints;
  list_form_fingerprints(store, name.c_str(), prints);
  if (prints.count() != 1) raise_error(kErrNotInTable);
  return std::string(kFingerprintsRoot) + prints[0].c_str() + "/OldFormat/Fingerprint";
}

std::vector<uint8_t> read_print(RepositoryStore& store, int32_t form) {
  const std::string key = fingerprint_key(store, form);
  GrowString bytes(kTextGrowStep);
  store.ReadBytes(key.c_str(), bytes);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return std::vector<uint8_t>(p, p + bytes.length());
}

// A 32-bit parameter stored as a long or as 4 bytes; the fallback when
// it is missing or unreadable.
int32_t read_long(RepositoryStore& store, const char* key, int32_t fallback) {
  try {
    return store.Read(key);
  } catch (const TbException&) {
  }
  try {
    uint8_t b[4] = {};
    // The bytes are taken low byte first, and a value of another length falls through to the
    // fallback.
    if (store.Read(key, b, 0, 4) == 4) {
      return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
    }
  } catch (const TbException&) {
  }
  return fallback;
}

}  // namespace

// Any TbException becomes false, and bytes is then unchanged because it is assigned only after the
// whole read succeeded.
bool read_form_fingerprint(const char* repository, int32_t form, std::vector<uint8_t>& bytes) {
  try {
    RepositoryStore store(repository, 0);
    bytes = read_print(store, form);
    return true;
  } catch (const TbException&) {
    return false;
  }
}

// Replaces all fingerprints of the form with a single one named after the form, which keeps the
// rule of fingerprint_key that a form has exactly one.
void write_form_fingerprint(const char* repository, int32_t form, const uint8_t* bytes, int32_t size) {
  RepositoryStore store(repository, 1);
  GrowString name(kTextGrowStep);
  form_name_at(store, form, name);
  NameList prints;
  list_form_fingerprints(store, name.c_str(), prints);
  for (int32_t i = prints.count() - 1; i >= 0; --i) delete_fingerprint(store, prints[i].c_str());
  const std::string dir = std::string(kFingerprintsRoot) + name.c_str();
  // A directory of that name that survived the deletions is refused rather than written over.
  if (store.DirectoryExists(dir.c_str())) raise_error(kErrNotInTable);
  create_fingerprint_directory(store, name.c_str());
  store.Write((dir + "/Form").c_str(), name.c_str());
  add_fingerprint_reference(store, name.c_str(), name.c_str());
  GrowString value(kTextGrowStep);
  value.assign_bytes(bytes, size);
  store.WriteBytes((dir + "/OldFormat/Fingerprint").c_str(), value);
  store.CloseStore();
}

// Overwrites the stored graph with a single zero byte. load_graph takes a value shorter than 4
// bytes as no graph and rebuilds it for the next identifier.
void invalidate_connections(const char* repository) {
  RepositoryStore store(repository, 1);
  GrowString one(kTextGrowStep);
  const uint8_t zero = 0;
  one.assign_bytes(&zero, 1);
  store.WriteBytes(kConnectionsKey, one);
  store.CloseStore();
}

// ---- The identifier ------------------------------------------------------------------------

namespace {

constexpr int32_t kCacheSlots = 40;

// Holds everything about one repository that is costly to load: summaries, similarity graph and
// recent prints. The passes are fixed at construction, while thresholds, summaries and cache adapt
// from page to page. The store is open only while needed.
class FormIdentifier {
 public:
  explicit FormIdentifier(const char* repository);
  ~FormIdentifier() { close_store(); }

  const std::string& repository() const { return repository_; }
  int32_t identify(int16_t handle);
  // Runs in the destructor and while an exception is passing through identify_form, so a failed
  // close is swallowed. The next call of store() opens the repository again.
  void close_store() {
    if (store_) {
      try {
        store_->CloseStore();
      } catch (const TbException&) {
      }
      store_.reset();
    }
  }
  void report(int32_t result) const;
  int32_t orientation() const { return orientation_; }
  void clear_identification() {
    handle_ = -1;
    identified_ = false;
  }
  bool holds_identification_of(int16_t page) const;
  const AlignTransform& transform() const { return transform_; }

 private:
  // Form -2 with score -1 means nothing found, so any real score beats it.
  struct SearchResult {
    int32_t form = -2;
    int32_t score = -1;
    FeatureTransform t;
  };
  RepositoryStore& store() {
    if (!store_) store_ = std::make_unique<RepositoryStore>(repository_.c_str(), 0);
    return *store_;
  }
  // The form's full fingerprint; false when it cannot be read.
  bool load_print(int32_t form, FeatureList& list);
  void rebuild_summary(int32_t form, int32_t k);
  void load_graph();
  void build_graph();
  int32_t search_orientations(const PassSettings& p, FeatureList& page);
  int32_t search_one(const PassSettings& p, FeatureList& page, FeatureTransform& out, bool& ambiguous);
  int32_t score_full(const PassSettings& p, FeatureList& page, int32_t form, FeatureTransform& t);
  SearchResult refine(const PassSettings& p, FeatureList& page, SearchResult from);
  void remember(int32_t form, const FeatureList& print);
  MatchArgs args_of(const PassSettings& p) const {
    MatchArgs a;
    a.mode = p.matcher_mode;
    a.level = p.matcher_level;
    a.shear = p.matcher_shear != 0;
    a.radius = p.matcher_radius;
    a.minimum = p.matcher_minimum;
    a.scale = p.matcher_scale != 0;
    return a;
  }

  std::string repository_;
  std::unique_ptr<RepositoryStore> store_;
  int16_t handle_ = -1;
  // Tells the identified image from a later one put behind the same handle.
  unsigned generation_ = 0;
  bool identified_ = false;
  int32_t orientation_ = 0;
  AlignTransform transform_;
  int32_t forms_ = 0;
  int32_t options_ = 0;
  DerivedPasses passes_;
  int32_t summary_size_ = 12;
  std::vector<FeatureList> summaries_;
  // Scores of the search under way, one per form; -1 means not scored yet, and the search stages
  // skip a form that has another value.
  std::vector<int32_t> scores_;
  // For each form and pass, the score its summary must exceed before the full print is read. It
  // starts at 35 and adapts to hits and misses.
  std::vector<std::array<int32_t, 2>> quick_;
  // Scores by number of quarter turns, kept for the report.
  std::array<std::vector<int32_t>, 4> saved_;
  std::array<int32_t, kCacheSlots> cache_form_{};
  // Indexes into cache_lists_, so reordering the cache moves numbers and not whole feature lists.
  // The entries stay a permutation of the slots, and no two share a list.
  std::array<int32_t, kCacheSlots> cache_list_{};
  std::array<FeatureList, kCacheSlots> cache_lists_;
  FormConnections graph_;
};

std::unique_ptr<FormIdentifier> g_identifier;

FormIdentifier::FormIdentifier(const char* repository) : repository_(repository) {
  RepositoryStore& s = store();
  forms_ = repository_form_count(s);
  const int32_t q1 = read_long(s, kPass1Key, 50);
  const int32_t q2 = read_long(s, kPass2Key, 0);
  options_ = read_long(s, kOptionsKey, 0) & 7;
  summaries_.resize(static_cast<size_t>(forms_));
  scores_.assign(static_cast<size_t>(forms_), -1);
  quick_.assign(static_cast<size_t>(forms_), {35, 35});
  for (auto& v : saved_) v.assign(static_cast<size_t>(forms_), -1);
  summary_size_ = summary_size(q1, forms_);
  // Must come before the first load_print, which filters stored features by the kind mask set
  // here.
  passes_ = derive_passes(q1, q2, options_, forms_);
  for (int32_t f = forms_ - 1; f >= 0; --f) {
    FeatureList print;
    if (load_print(f, print)) {
      // A form whose print cannot be read keeps an empty summary; construction goes on.
      keep_strongest(print, summary_size_);
      summaries_[static_cast<size_t>(f)] = std::move(print);
    }
  }
  load_graph();
  for (int32_t k = 0; k < kCacheSlots; ++k) {
    cache_form_[static_cast<size_t>(k)] = -1;
    cache_list_[static_cast<size_t>(k)] = k;
  }
}

// On failure the message is sent on and the list is left empty, so one bad print does not stop a
// search and build_graph can use the list without checking.
bool FormIdentifier::load_print(int32_t form, FeatureList& list) {
  try {
    const std::vector<uint8_t> bytes = read_print(store(), form);
    decode_features(list, bytes.data(), static_cast<int64_t>(bytes.size()), passes_.kind_mask);
    return true;
  } catch (const TbException& e) {
    msg_send(5, e.text());
    list.reset();
    return false;
  }
}

// Reads the full print again and keeps its k strongest features, for a summary that proved too
// weak a filter. Both thresholds go back to 35, since they were learnt with the old summary.
void FormIdentifier::rebuild_summary(int32_t form, int32_t k) {
  FeatureList& s = summaries_[static_cast<size_t>(form)];
  // Ends the growth once a summary exceeds 50 features. Starting at 24 it grows to 34, 44 and 54,
  // and the next request for 64 returns here.
  if (k > 50 && s.count() > 50) return;
  quick_[static_cast<size_t>(form)] = {35, 35};
  FeatureList print;
  if (!load_print(form, print)) return;
  keep_strongest(print, k);
  s = std::move(print);
}

// Uses the stored graph if it decodes for the present number of forms; otherwise builds one and
// stores it, so later identifiers skip the pairwise matching.
void FormIdentifier::load_graph() {
  GrowString bytes(kTextGrowStep);
  bool usable = false;
  try {
    RepositoryStore& s = store();
    if (s.ValueExists(kConnectionsKey)) {
      s.ReadBytes(kConnectionsKey, bytes);
      if (bytes.length() >= 4) {
        decode_connections(graph_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.length(), forms_);
        usable = true;
      }
    }
  } catch (const TbException& e) {
    msg_send(5, e.text());
  }
  if (usable) return;
  build_graph();
  const std::vector<uint8_t> v = encode_connections(graph_);
  // The reading store is closed before the same repository is opened for writing.
  close_store();
  RepositoryStore w(repository_.c_str(), 1);
  GrowString value(kTextGrowStep);
  value.assign_bytes(v.data(), static_cast<int32_t>(v.size()));
  w.WriteBytes(kConnectionsKey, value);
  w.CloseStore();
}

void FormIdentifier::build_graph() {
  graph_.neighbours.assign(static_cast<size_t>(forms_), {});
  std::vector<FeatureList> prints(static_cast<size_t>(forms_));
  std::vector<FeatureList> summaries(static_cast<size_t>(forms_));
  for (int32_t f = 0; f < forms_; ++f) {
    load_print(f, prints[static_cast<size_t>(f)]);
    // The number of pairs grows with the square of the form count, 19900 for 200 forms, so above
    // 128 forms only 32 features per print are compared and held.
    if (forms_ > 128) prints[static_cast<size_t>(f)] = summarize_features(prints[static_cast<size_t>(f)], 32);
    summaries[static_cast<size_t>(f)] = summarize_features(prints[static_cast<size_t>(f)], 32);
  }
  MatchArgs a;
  a.mode = 0;
  a.level = 0;
  a.radius = 1500;
  a.minimum = 10;
  for (int32_t j = 0; j < forms_; ++j) {
    for (int32_t i = 0; i < j; ++i) {
      const int32_t s = match_features(prints[static_cast<size_t>(i)], prints[static_cast<size_t>(j)],
                                       summaries[static_cast<size_t>(j)], a, nullptr, nullptr);
      if (s >= 25) graph_.add_edge(i, j);
    }
  }
}

// Moves the form to the front of the cache, or puts it there in place of the last entry. With
// forms 7, 3, 9 in the first slots, remembering 9 gives 9, 7, 3. The freed slot's list is reused
// for the print.
void FormIdentifier::remember(int32_t form, const FeatureList& print) {
  int32_t at = -1;
  for (int32_t k = 0; k < kCacheSlots; ++k) {
    if (cache_form_[static_cast<size_t>(k)] == form) at = k;
  }
  const int32_t last = at >= 0 ? at : kCacheSlots - 1;
  const int32_t list = cache_list_[static_cast<size_t>(last)];
  for (int32_t k = last; k > 0; --k) {
    cache_form_[static_cast<size_t>(k)] = cache_form_[static_cast<size_t>(k - 1)];
    cache_list_[static_cast<size_t>(k)] = cache_list_[static_cast<size_t>(k - 1)];
  }
  cache_form_[0] = form;
  cache_list_[0] = list;
  cache_lists_[static_cast<size_t>(list)] = print;
}

// Scores the page against the form's full print read from the store. An unreadable print scores 0
// rather than -1, so it is not tried again in this search. Prints that reach the quality enter the
// cache for the next pages.
int32_t FormIdentifier::score_full(const PassSettings& p, FeatureList& page, int32_t form, FeatureTransform& t) {
  FeatureList print;
  int32_t s = 0;
  if (load_print(form, print)) {
    s = match_features(page, print, summaries_[static_cast<size_t>(form)], args_of(p), &t, nullptr);
    if (s >= p.quality) remember(form, print);
  }
  scores_[static_cast<size_t>(form)] = s;
  return s;
}

// Climbs the graph: scores the neighbours of the current form and moves to the best one that beats
// it, until none does. From form 4 at 60 with neighbours 7 at 72 and 9 at 65 it goes on from 7.
// The score rises at each step, so the loop ends. A start below the quality is returned unchanged.
FormIdentifier::SearchResult FormIdentifier::refine(const PassSettings& p, FeatureList& page, SearchResult from) {
  if (!p.refine) return from;
  SearchResult cur = from;
  if (cur.score < p.quality) cur.form = -2;
  while (cur.form >= 0) {
    SearchResult next = cur;
    for (int32_t n : graph_.neighbours[static_cast<size_t>(cur.form)]) {
      if (scores_[static_cast<size_t>(n)] != -1) continue;
      FeatureTransform t;
      const int32_t s = score_full(p, page, n, t);
      if (s > next.score) next = {n, s, t};
    }
    if (next.form == cur.form) break;
    cur = next;
  }
  if (cur.form < 0) return from;
  return cur;
}

// Searches one orientation in stages of rising cost and skips later stages when the match is
// already good. Returns the form, or -2 when none reaches the quality; out is set only when a form
// is returned.
int32_t FormIdentifier::search_one(const PassSettings& p, FeatureList& page, FeatureTransform& out, bool& ambiguous) {
  ambiguous = false;
  if (forms_ < 1) return -2;
  std::fill(scores_.begin(), scores_.end(), -1);
  const size_t pass = p.pass_number == 2 ? 1 : 0;
  SearchResult best;
  const auto take = [&](const SearchResult& r) {
    if (r.form >= 0 && r.score > best.score) best = r;
  };
  // Recent matches first.
  for (int32_t k = 0; k < kCacheSlots; ++k) {
    const int32_t f = cache_form_[static_cast<size_t>(k)];
    // refine may call remember and shift the slots during this loop. An entry not yet scored is
    // never moved to a slot already passed, and one met twice is skipped here by its score.
    if (f < 0 || f >= forms_ || scores_[static_cast<size_t>(f)] != -1) continue;
    FeatureTransform t;
    const int32_t s = match_features(page, cache_lists_[static_cast<size_t>(cache_list_[static_cast<size_t>(k)])],
                                     summaries_[static_cast<size_t>(f)], args_of(p), &t, nullptr);
    scores_[static_cast<size_t>(f)] = s;
    if (s >= p.quality) {
      take({f, s, t});
      take(refine(p, page, {f, s, t}));
    }
  }
  const int32_t recent = best.form;
  // A raised threshold makes the form harder to reach by its summary. Above 50 the summary is
  // rebuilt with 10 more features instead.
  const auto raise_quick = [&](int32_t f, int32_t by) {
    int32_t& q = quick_[static_cast<size_t>(f)][pass];
    q += by;
    if (q > 50) rebuild_summary(f, summaries_[static_cast<size_t>(f)].count() + 10);
  };
  // Skipped when a recent match is strong enough, for quality 60 at a score of 75, unless
  // quick_always is set. With exhaustive_always the next stage scores every remaining form anyway.
  if (!p.exhaustive_always && (p.quick_always || best.form < 0 || best.score < (p.quality + 90) / 2)) {
    MatchArgs quick;
    quick.mode = 0;
    quick.level = std::min(p.matcher_level / 2, 2);
    quick.radius = p.matcher_radius / 2;
    quick.minimum = p.matcher_minimum;
    for (int32_t f = 0; f < forms_; ++f) {
      if (scores_[static_cast<size_t>(f)] != -1) continue;
      const FeatureList& summary = summaries_[static_cast<size_t>(f)];
      const int32_t q = match_features(page, summary, summary, quick, nullptr, nullptr);
      if (q <= quick_[static_cast<size_t>(f)][pass]) continue;
      FeatureTransform t;
      const int32_t s = score_full(p, page, f, t);
      if (s < p.quality) {
        // The summary promised a match that the full print did not confirm, so the threshold goes
        // up.
        raise_quick(f, 1);
      } else {
        // The summary matched with more than 10 to spare, so the threshold can rise without losing
        // such a page.
        if (quick_[static_cast<size_t>(f)][pass] < q - 10) raise_quick(f, 2);
        take(refine(p, page, {f, s, t}));
      }
    }
  }
  // A best score counts as weak below three quarters of quality + 30: 60 for quality 50, 67 for
  // quality 60.
  if (p.exhaustive_always ||
      (p.exhaustive_when_weak && (best.form < 0 || best.score < ((p.quality + 30) * 3) / 4))) {
    SearchResult top;
    for (int32_t f = 0; f < forms_; ++f) {
      if (scores_[static_cast<size_t>(f)] != -1) continue;
      FeatureTransform t;
      const int32_t s = score_full(p, page, f, t);
      if (s >= p.quality && s > top.score) top = {f, s, t};
    }
    take(top);
  }
  if (best.form >= 0) take(refine(p, page, best));
  if (best.form < 0) return -2;
  // Scores above the quality reach best unless a higher one displaced them, so a higher score left
  // over here means the stages disagree, and that raises.
  for (int32_t f = 0; f < forms_; ++f) {
    const int32_t s = scores_[static_cast<size_t>(f)];
    if (f != best.form && s > p.quality && s > best.score) {
      char text[100];
      std::snprintf(text, sizeof text, "Match=%ld (%ld), l=%ld(%ld)", static_cast<long>(best.form),
                    static_cast<long>(best.score), static_cast<long>(f), static_cast<long>(s));
      raise_error(kErrInconsistentMatch, text);
    }
  }
  // With margin 2 and a best score of 80, another form at 79 makes the result ambiguous and one at
  // 78 does not. Margin 0 skips the test.
  if (p.margin > 0) {
    for (int32_t f = 0; f < forms_; ++f) {
      if (f != best.form && scores_[static_cast<size_t>(f)] > best.score - p.margin) ambiguous = true;
    }
  }
  // The form was not already the best after the cache stage, so its threshold is lowered to let
  // its summary through more easily. Below 15 the summary no longer selects much and is rebuilt
  // larger.
  if (!ambiguous && best.form != recent) {
    int32_t& q = quick_[static_cast<size_t>(best.form)][pass];
    q -= 1;
    if (q < 15) rebuild_summary(best.form, summaries_[static_cast<size_t>(best.form)].count() + 10);
  }
  out = best.t;
  return best.form;
}

// Turns the page's features in place, one quarter clockwise at a time, and searches at the chosen
// orientations. The orientation number is the number of turns made, so the page may be left turned
// on return.
int32_t FormIdentifier::search_orientations(const PassSettings& p, FeatureList& page) {
  int32_t best_form = -2, best_score = -1, competing = -1, best_orientation = 0;
  bool best_ambiguous = false;
  FeatureTransform best_t;
  const auto search = [&](int32_t orientation) {
    FeatureTransform t;
    bool ambiguous = false;
    const int32_t f = search_one(p, page, t, ambiguous);
    saved_[static_cast<size_t>(orientation)] = scores_;
    if (f < 0) return;
    const int32_t s = scores_[static_cast<size_t>(f)];
    if (best_form < 0 || s > best_score) {
      // The beaten best becomes the competitor, so competing holds the highest score among the
      // orientations that lost.
      competing = std::max(competing, best_score);
      best_form = f;
      best_score = s;
      best_orientation = orientation;
      best_ambiguous = ambiguous;
      best_t = t;
    } else {
      competing = std::max(competing, s);
    }
  };
  search(0);
  // Any option needs this first turn, since 180 degrees is reached by two turns and kTryRight by
  // three.
  if (options_ & 7) {
    turn_features(page);
    if (options_ & kTryLeft) search(1);
  }
  if (options_ & (kTry180 | kTryRight)) {
    turn_features(page);
    if (options_ & kTry180) search(2);
  }
  if (options_ & kTryRight) {
    turn_features(page);
    search(3);
  }
  // The winner must beat the other orientations by the margin, just as it must beat other forms
  // within its own. Equal scores are refused unless the margin is 0, and then the earlier
  // orientation stands.
  if (best_form < 0 || competing > best_score - p.margin || best_ambiguous) return -2;
  orientation_ = best_orientation;
  transform_ = AlignTransform{};
  if (!transform_to_record(best_t, transform_)) {
    raise_error(kErrTransformRange, "\nIDENTIFIED TRANSFORM IS OUT OF RANGE");
  }
  return best_form;
}

void check_transform(const AlignTransform& t) {
  // Written as a negated inside test so that a NaN, for which every comparison is false, counts as
  // outside.
  const auto outside = [](double v, double lo, double hi) { return !(v >= lo && v <= hi); };
  if (outside(t.a_x, -0.4, 0.4) || outside(t.a_y, -0.4, 0.4) || outside(t.b_x, 0.05, 20.0) ||
      outside(t.b_y, 0.05, 20.0) || outside(t.c_x, -10000, 10000) || outside(t.c_y, -10000, 10000)) {
    raise_error(kErrTransformRange, "\nIDENTIFIED TRANSFORM IS OUT OF RANGE");
  }
}

// The old identification is cleared first, so an exception on the way leaves none for find_anchor
// to reuse. The new one is recorded only after its transform passed the range check.
int32_t FormIdentifier::identify(int16_t handle) {
  clear_identification();
  orientation_ = 0;
  for (auto& v : saved_) std::fill(v.begin(), v.end(), -1);
  FeatureList page;
  build_pass_features(page, handle, passes_.pass1);
  int32_t form = search_orientations(passes_.pass1, page);
  if (form < 0 && passes_.pass2.enabled) {
    // Built anew because pass 2 may use other families and the first search may have left the
    // features turned.
    build_pass_features(page, handle, passes_.pass2);
    form = search_orientations(passes_.pass2, page);
  }
  if (form >= 0) {
    check_transform(transform_);
    handle_ = handle;
    generation_ = image_slot_generation(handle);
    identified_ = true;
  } else {
    orientation_ = 0;
  }
  return form;
}

// Page -1 stands for whichever page was identified last.
bool FormIdentifier::holds_identification_of(int16_t page) const {
  if (!identified_) return false;
  if (page != -1 && page != handle_) return false;
  // The identified image must still be the one behind its handle.
  return image_slot(handle_) != nullptr && image_slot_generation(handle_) == generation_;
}

void FormIdentifier::report(int32_t result) const {
  const auto scores = [&](int32_t orientation, const char* fmt) {
    // Forms not scored in the last search at this orientation still hold -1 and are left out. When
    // pass 2 ran, its scores have replaced those of pass 1.
    const std::vector<int32_t>& v = saved_[static_cast<size_t>(orientation)];
    for (size_t f = 0; f < v.size(); ++f) {
      if (v[f] >= 0) msg_format(1, fmt, static_cast<long>(f), static_cast<long>(v[f]));
    }
  };
  scores(0, "FORM %ld MATCHES %ld\n");
  if (options_ & kTryLeft) scores(1, "FORM %ld ROTATED LEFT MATCHES %ld\n");
  if (options_ & kTry180) scores(2, "FORM %ld ROTATED 180 MATCHES %ld\n");
  if (options_ & kTryRight) scores(3, "FORM %ld ROTATED RIGHT MATCHES %ld\n");
  if (result < 0) return;
  msg_format(1, "ORIENTATION=%ld\n", static_cast<long>(orientation_));
  static const char* const kTexts[4] = {
      "Tabulon did not rotate the image to identify it.\n",
      "Tabulon rotated the image 90 degrees clockwise to identify it.\n",
      "Tabulon rotated the image 180 degrees clockwise to identify it.\n",
      "Tabulon rotated the image 270 degrees clockwise to identify it.\n",
  };
  msg_send(1, orientation_ >= 0 && orientation_ < 4 ? kTexts[orientation_]
                                                    : "TABULON ERROR, ORIENTATION IS INVALID.\n");
}

}  // namespace

// Parameters and graph are read only when an identifier is constructed, so a change to them takes
// effect once the old identifier is dropped here or by a call with another repository.
void discard_identifier() { g_identifier.reset(); }

// Returns the form number, or -2 when no form is identified. Exceptions are passed on to the
// caller, unlike in store_fingerprint and find_anchor, which report them and return -1.
int16_t identify_form(int16_t handle, const char* repository, int16_t report) {
  if (g_identifier && g_identifier->repository() != repository) g_identifier.reset();
  // If construction throws, no identifier is kept and the next call starts afresh.
  if (!g_identifier) g_identifier = std::make_unique<FormIdentifier>(repository);
  FormIdentifier& id = *g_identifier;
  int32_t result = 0;
  try {
    result = id.identify(handle);
  } catch (...) {
    id.close_store();
    throw;
  }
  id.close_store();
  if (result >= 0 && id.orientation() > 0) {
    // The page is turned to the form's orientation; a page that cannot be
    // turned is not identified.
    if (ImageFlip(handle, static_cast<int16_t>(id.orientation())) == -1) {
      // The page still has its old orientation, so the transform found for the turned page must
      // not be reused.
      id.clear_identification();
      const int32_t code = last_error();
      raise_error(code != 0 ? code : QZ_ERR_BAD_ARGUMENT);
    }
  }
  if (report) id.report(result);
  return static_cast<int16_t>(result);
}

int16_t store_fingerprint(int16_t handle, const char* repository, int16_t form) {
  try {
    // Done before the print is replaced, so a failure further on leaves a graph that will be
    // rebuilt and not one made from the old print.
    invalidate_connections(repository);
    FeatureList list;
    build_object_features(list, handle, true, true, true, 3);
    // Bounds the stored value to 36 + 11 * 1000 = 11036 bytes.
    keep_strongest(list, 1000);
    const std::vector<uint8_t> v = encode_features(list);
    write_form_fingerprint(repository, form, v.data(), static_cast<int32_t>(v.size()));
    return 0;
  } catch (const TbException& e) {
    report_error(e);
    return -1;
  }
}

// Finds the transform between a reference and a page in up to three attempts of rising cost, each
// with more features and a lower score to accept: 94, 85, then 30. out may be null and is written
// only when a transform was found.
int16_t find_anchor(int16_t reference, int16_t page, AlignTransform* out, int16_t mode) {
  try {
    // Bit 128 is ignored. Mode 2 succeeds without touching out, and modes 0 and 1 are treated
    // alike.
    mode = static_cast<int16_t>(mode & ~128);
    if (mode == 2) return 0;
    if (mode != 0 && mode != 1) raise_error(kErrBadAnchorMode, "\nINVALID ANCHOR MODE");
    AlignTransform result;
    // The transform of the last identification is reused without looking at the reference image.
    if (g_identifier && g_identifier->holds_identification_of(page)) {
      result = g_identifier->transform();
      check_transform(result);
      if (out) *out = result;
      return 0;
    }
    FeatureList ref, pg;
    build_features(ref, reference, true, false, false, 0);
    build_features(pg, page, true, false, false, 0);
    FeatureList summary = summarize_features(ref, 32);
    MatchArgs a;
    int32_t score = 0;
    bool done = false;
    // Features along x alone are tried only when both lists have more than 10; the radius is 4000
    // / 3 = 1333.
    if (ref.count() > 10 && pg.count() > 10) {
      a.level = 1;
      a.radius = 2000 * 2 / 3;
      a.minimum = 75;
      score = match_features(pg, ref, summary, a, nullptr, &result);
      done = score >= 94;
    }
    if (!done) {
      add_feature_family(ref, reference, kKindEnclosed, 0);
      add_feature_family(ref, reference, kKindRuleX | kKindRuleY, 0);
      add_feature_family(pg, page, kKindEnclosed, 0);
      add_feature_family(pg, page, kKindRuleX | kKindRuleY, 0);
      summary = summarize_features(ref, 32);
      // Starts from default arguments so that no setting of the attempt before carries over.
      a = MatchArgs{};
      a.level = 3;
      a.radius = 2000;
      a.minimum = 50;
      score = match_features(pg, ref, summary, a, nullptr, &result);
      done = score >= 85;
    }
    if (!done) {
      build_object_features(ref, reference, true, true, true, 3);
      build_object_features(pg, page, true, true, true, 3);
      summary = summarize_features(ref, 32);
      a = MatchArgs{};
      a.mode = 1;
      a.level = 7;
      a.shear = true;
      a.radius = 2000 * 3 / 2;
      a.minimum = 25;
      a.scale = true;
      score = match_features(pg, ref, summary, a, nullptr, &result);
      // The last attempt failed as well: the error code is set directly, without an exception, and
      // out keeps its old content.
      if (score < 30) {
        set_last_error(kErrNoAnchor);
        return -1;
      }
    }
    if (out) *out = result;
    return 0;
  } catch (const TbException& e) {
    report_error(e);
    return -1;
  }
}

}  // namespace qz
