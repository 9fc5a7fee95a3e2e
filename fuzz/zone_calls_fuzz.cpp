// libFuzzer target: the input is a program of calls to the zone and group
// exports of a forms file (extract zones, mark-sense zones, mark-sense
// groups and their properties), run on a scratch file of three forms and on
// a naive model of its lists. Each call is an opcode byte and argument
// bytes: names from a small alphabet (null, empty, generated-looking, too
// long, with a separator or a trailing '.', odd bytes, "MarkSense"), indexes
// in and out of range, forms 0 .. 2 and others. After each call the
// export's answer (and the last-error word of a refusal) must be the
// model's; reads give the model's values; a refused call leaves the file's
// bytes as they were; after a change the form's lists, names and group
// indexes are read back and compared; at the end every form is compared
// with its properties, and the library's tracked blocks must be as many as
// before. At most 64 calls run per input.
//
// The scratch file is made by mkstemp in $TMPDIR (else /tmp) and removed at
// exit.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/forms/form_cache.h"
#include "lib/forms/store/store_snapshots.h"
#include "qz40m32.h"

namespace {

// ---- Scratch file ---------------------------------------------------------------

std::string g_file;
std::vector<uint8_t> g_template;  // the file of three empty forms

// The file's bytes into out, whose storage is kept from call to call (the
// file is read twice per call: a fresh block each time would be most of
// the work under the address sanitizer).
void read_file_bytes(std::vector<uint8_t>& out) {
  FILE* f = std::fopen(g_file.c_str(), "rb");
  if (!f) std::abort();
  out.clear();
  uint8_t block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
    out.insert(out.end(), block, block + n);
  std::fclose(f);
}

std::vector<uint8_t> file_bytes() {
  std::vector<uint8_t> bytes;
  read_file_bytes(bytes);
  return bytes;
}

void put_file_bytes(const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(g_file.c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

void remove_scratch() { std::remove(g_file.c_str()); }

bool set_up() {
  MsgSkip(-1);  // no level prints anything
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qz_zone_calls_fuzz_XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) std::abort();
  close(fd);
  g_file = pattern;
  std::atexit(remove_scratch);
  // Three forms, each made by a settings save into the store (the empty
  // file becomes a store at the first writable open).
  uint8_t record[230] = {210, 0};
  for (const char* form : {"Form00000", "Form00001", "Form00002"}) {
    const std::string target =
        " ##### " + g_file + " ##### /TBX/Forms/" + form + "/PreProcessing/Clarvex";
    if (SaveControl(record, "", target.c_str()) != 0) std::abort();
  }
  g_template = file_bytes();
  return true;
}

// ---- Arguments ------------------------------------------------------------------

struct Program {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool done() const { return at >= n; }
  uint8_t byte() { return at < n ? p[at++] : 0; }
};

const std::string kLong40(40, 'L');
const std::string kLong39(39, 'n');
const std::string kText300(300, 'q');
// Names given to the calls (index 0: a null pointer).
const char* const kNames[] = {nullptr,
                              "",
                              "A",
                              "a",
                              "B",
                              "Zone00000",
                              "Zone00001",
                              "Mark00000",
                              "Mark00001",
                              "Group00000",
                              "Group00001",
                              "MarkSense",
                              kLong39.c_str(),
                              kLong40.c_str(),
                              "x.",
                              "..",
                              ".",
                              "a/b",
                              "a\\b",
                              "\xff\xfe",
                              " s p ",
                              ".hid",
                              "Extract",
                              "Zones"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

const char* name_arg(Program& in) { return kNames[in.byte() % kNameCount]; }

int32_t index_arg(Program& in) {
  const uint8_t b = in.byte();
  if (b < 200) return b % 6 - 1;  // -1 .. 4
  static const int32_t odd[] = {-2, 6, 9, 32767, 32768, 65535, 65536, INT32_MAX, INT32_MIN, -65536};
  return odd[b % 10];
}

int16_t form_arg(Program& in) {
  static const int16_t forms[] = {0, 1, 2, 0, 1, 3, -1, 32767, -32768, 2};
  return forms[in.byte() % 10];
}

int16_t coordinate(uint8_t b) {
  if (b == 0x7f) return 32767;
  if (b == 0x80) return -32768;
  return static_cast<int8_t>(b);
}

struct Rect {
  int16_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
  bool operator!=(const Rect& o) const { return !(*this == o); }
  // A rectangle of at least one pixel each way (right = x + w - 1 >= x).
  bool valid() const { return w >= 1 && h >= 1; }
};

Rect rect_arg(Program& in) {
  Rect r;
  r.x = coordinate(in.byte());
  r.y = coordinate(in.byte());
  r.w = coordinate(in.byte());
  r.h = coordinate(in.byte());
  return r;
}

void put16(uint8_t* at, int32_t v) {
  at[0] = static_cast<uint8_t>(v & 0xff);
  at[1] = static_cast<uint8_t>((v >> 8) & 0xff);
}
int16_t get16(const uint8_t* at) { return static_cast<int16_t>(at[0] | (at[1] << 8)); }
int32_t get32(const uint8_t* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                              (static_cast<uint32_t>(at[2]) << 16) |
                              (static_cast<uint32_t>(at[3]) << 24));
}

struct Record {
  uint8_t bytes[14] = {};
  explicit Record(const Rect& r) {
    put16(bytes, r.x);
    put16(bytes + 2, r.y);
    put16(bytes + 4, r.w);
    put16(bytes + 6, r.h);
    // A mark word and a group the setters do not read.
    put16(bytes + 8, 0x5a5a);
    put16(bytes + 10, 0x7777);
    put16(bytes + 12, 0x7777);
  }
};

// ---- Model ----------------------------------------------------------------------

struct Prop {
  bool is_long = true;
  int32_t number = 0;
  std::string text;
  // A text is written over the value's bytes from offset 0, terminator
  // included, and the value keeps its length: a shorter text leaves the
  // longer length, which the getter answers.
  int32_t stored = 0;
};
using Props = std::map<int32_t, Prop>;

struct Part {
  std::string name;
  Rect rect;
  std::string group;  // a mark-sense zone's group
  Props props;
};

struct Form {
  std::vector<Part> zones;   // extract zones
  std::vector<Part> marks;   // mark-sense zones
  std::vector<Part> groups;  // mark-sense groups
};

struct Model {
  Form forms[3];
};

bool valid_form(int16_t f) { return f >= 0 && f <= 2; }

bool empty_name(const char* name) { return !name || !*name; }

// A name that can be a directory of the form (the empty name passes: it
// asks for a generated one).
bool good_name(const char* name) {
  if (empty_name(name)) return true;
  const size_t n = std::strlen(name);
  return n <= 39 && !std::strchr(name, '/') && !std::strchr(name, '\\') && name[n - 1] != '.';
}

// A mark-sense zone's directory is in its group's, beside the group's own
// values in "MarkSense".
bool mark_name(const char* name) { return empty_name(name) || std::strcmp(name, "MarkSense") != 0; }

int find(const std::vector<Part>& parts, const std::string& name) {
  for (int i = static_cast<int>(parts.size()); i-- > 0;) {
    if (parts[static_cast<size_t>(i)].name == name) return i;
  }
  return -1;
}

std::string generated(const std::vector<Part>& parts, const char* stem) {
  for (int n = 0;; ++n) {
    char candidate[24];
    std::snprintf(candidate, sizeof candidate, "%s%.5d", stem, n);
    if (find(parts, candidate) < 0) return candidate;
  }
}

bool in_range(const std::vector<Part>& parts, int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < parts.size();
}

int zone_count_in(const Form& f, const std::string& group) {
  int n = 0;
  for (const Part& m : f.marks) n += m.group == group ? 1 : 0;
  return n;
}

void drop_group_if_empty(Form& f, const std::string& group) {
  if (zone_count_in(f, group) > 0) return;
  const int g = find(f.groups, group);
  if (g >= 0) f.groups.erase(f.groups.begin() + g);
}

// ---- Checks ---------------------------------------------------------------------

[[noreturn]] void fail(const char* what, int call, long got, long want) {
  std::fprintf(stderr, "zone_calls_fuzz: call %d: %s: got %ld, want %ld (last error %ld)\n", call,
               what, got, want, static_cast<long>(qz::last_error()));
  std::abort();
}

constexpr int32_t kUntouched = 77777;

// The answer the model expects: a result, or -1 with a code.
struct Want {
  int32_t result = 0;
  int32_t code = 0;  // the last-error word after a refusal
};
Want ok(int32_t result = 0) { return Want{result, 0}; }
Want refused(int32_t code) { return Want{-1, code}; }

int32_t g_last_answer = 0;  // what the last checked call answered

void expect(const Want& want, int32_t got, int call, const char* what) {
  g_last_answer = got;
  if (got != want.result) fail(what, call, got, want.result);
  if (want.result == -1 && want.code != 0 && qz::last_error() != want.code) {
    fail(what, call, qz::last_error(), want.code);
  }
}

// The model's default of an unset long property of an extract zone, a
// mark-sense zone or a group, or -1 when it depends on more than the part.
int32_t default_long(int32_t id) {
  switch (id) {
    case 6002: return 50;
    case 6003: return 90;
    case 6004: return 4;
    case 6005: return 0;
    case 6006:
    case 6007:
    case 6008:
    case 6009: return 20;
    case 6010: return 5;
    case 6011:
    case 6012: return 2;
    case 6013: return 100;
    case 7002: return 80;
    case 5002: return 5;
    case 5003: return 1;
    default: return -1;
  }
}

enum Owner { kZone = 0, kMark = 1, kGroup = 2 };
const int32_t kNameIds[] = {6001, 7001, 5001};
const int32_t kIndexCodes[] = {4126, 4127, 4128};

std::vector<Part>& parts_of(Form& f, Owner o) {
  return o == kZone ? f.zones : o == kMark ? f.marks : f.groups;
}

bool property_id(Owner o, int32_t id) {
  switch (o) {
    case kZone: return id >= 6002 && id <= 6013;
    case kMark: return id >= 7002 && id <= 7004;
    case kGroup: return id >= 5002 && id <= 5003;
  }
  return false;
}

int16_t get_long(Owner o, const char* file, int16_t form, int32_t i, int32_t id, int32_t* v) {
  switch (o) {
    case kZone: return TbGetExtractZoneLong(file, form, i, id, v);
    case kMark: return TbGetMarkSenseZoneLong(file, form, i, id, v);
    case kGroup: return TbGetMarkSenseGroupLong(file, form, i, id, v);
  }
  return -1;
}
int16_t set_long(Owner o, const char* file, int16_t form, int32_t i, int32_t id, int32_t v) {
  switch (o) {
    case kZone: return TbSetExtractZoneLong(file, form, i, id, v);
    case kMark: return TbSetMarkSenseZoneLong(file, form, i, id, v);
    case kGroup: return TbSetMarkSenseGroupLong(file, form, i, id, v);
  }
  return -1;
}
int32_t get_string(Owner o, const char* file, int16_t form, int32_t i, int32_t id, char* b,
                   int32_t n) {
  switch (o) {
    case kZone: return TbGetExtractZoneString(file, form, i, id, b, n);
    case kMark: return TbGetMarkSenseZoneString(file, form, i, id, b, n);
    case kGroup: return TbGetMarkSenseGroupString(file, form, i, id, b, n);
  }
  return -1;
}
int16_t set_string(Owner o, const char* file, int16_t form, int32_t i, int32_t id, const char* t) {
  switch (o) {
    case kZone: return TbSetExtractZoneString(file, form, i, id, t);
    case kMark: return TbSetMarkSenseZoneString(file, form, i, id, t);
    case kGroup: return TbSetMarkSenseGroupString(file, form, i, id, t);
  }
  return -1;
}

// The long a property of the part reads as, or false when the model does
// not know it (a text stored there).
bool expected_long(Owner o, const Part& part, int32_t id, int32_t& value) {
  auto own = part.props.find(id);
  if (own != part.props.end()) {
    if (!own->second.is_long) return false;
    value = own->second.number;
    return true;
  }
  // A mark-sense zone's anchor radius falls back to the form's, its growth
  // to its group's (which no export writes).
  if (o == kMark && id == 7003) {
    value = 5;
    return true;
  }
  if (o == kMark && id == 7004) {
    value = 2;
    return true;
  }
  value = default_long(id);
  return value != -1;
}

void check_record(const uint8_t* r, const Rect& want, int32_t group, int call, const char* what) {
  const Rect got{get16(r), get16(r + 2), get16(r + 4), get16(r + 6)};
  if (got != want)
    fail(what, call, got.x * 1000000L + got.y * 1000L + got.w,
         want.x * 1000000L + want.y * 1000L + want.w);
  if (got.h != want.h) fail(what, call, got.h, want.h);
  if (get16(r + 8) != 0) fail(what, call, get16(r + 8), 0);
  if (get32(r + 10) != group) fail(what, call, get32(r + 10), group);
}

// The form's lists, names and group indexes against the model; with
// props, every property the model knows too.
void check_form(const Form& f, int16_t form, int call, bool props) {
  const char* file = g_file.c_str();
  for (Owner o : {kZone, kMark}) {
    void* list = nullptr;
    const int16_t rc = o == kZone ? TbGetListOfExtractZones(file, form, &list)
                                  : TbGetListOfMarkSenseZones(file, form, &list);
    if (rc != 0) fail("list", call, rc, 0);
    const auto* bytes = static_cast<const uint8_t*>(list);
    const std::vector<Part>& parts = o == kZone ? f.zones : f.marks;
    if (get16(bytes) != static_cast<int32_t>(parts.size()))
      fail("list count", call, get16(bytes), static_cast<long>(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
      const int32_t group = o == kZone ? 0 : find(f.groups, parts[i].group);
      check_record(bytes + 2 + 14 * i, parts[i].rect, group, call, "list record");
    }
    std::free(list);
  }
  for (Owner o : {kZone, kMark, kGroup}) {
    const std::vector<Part>& parts = o == kZone ? f.zones : o == kMark ? f.marks : f.groups;
    for (size_t i = 0; i < parts.size(); ++i) {
      char name[64];
      const int32_t n =
          get_string(o, file, form, static_cast<int32_t>(i), kNameIds[o], name, sizeof name);
      if (n != static_cast<int32_t>(parts[i].name.size()) || parts[i].name != name) {
        fail("name read back", call, n, static_cast<long>(parts[i].name.size()));
      }
      if (o == kMark) {
        int32_t g = -12345;
        const int16_t rc = TbGetMarkSenseZoneLong(file, form, static_cast<int32_t>(i), 7005, &g);
        if (rc != 0 || g != find(f.groups, parts[i].group))
          fail("zone's group", call, g, find(f.groups, parts[i].group));
      }
      if (!props) continue;
      // The properties set, and a default (one id a part, by its index).
      for (int32_t id = kNameIds[o] + 1; property_id(o, id); ++id) {
        const bool set = parts[i].props.count(id) > 0;
        if (!set && id != kNameIds[o] + 1 +
                              static_cast<int32_t>(i % (o == kZone   ? 12
                                                        : o == kMark ? 3
                                                                     : 2)))
          continue;
        int32_t want = 0;
        if (expected_long(o, parts[i], id, want)) {
          int32_t v = -12345;
          if (get_long(o, file, form, static_cast<int32_t>(i), id, &v) != 0 || v != want)
            fail("property", call, v, want);
        }
        auto own = parts[i].props.find(id);
        if (own != parts[i].props.end() && !own->second.is_long) {
          char text[512];
          const int32_t n =
              get_string(o, file, form, static_cast<int32_t>(i), id, text, sizeof text);
          if (n != own->second.stored || own->second.text != text) {
            fail("text property", call, n, own->second.stored);
          }
        }
      }
    }
    // One past the end is refused with the kind's index code.
    char name[8];
    if (get_string(o, file, form, static_cast<int32_t>(parts.size()), kNameIds[o], name,
                   sizeof name) != -1 ||
        qz::last_error() != kIndexCodes[o]) {
      fail("name past the end", call, qz::last_error(), kIndexCodes[o]);
    }
  }
}

// ---- The calls ------------------------------------------------------------------

// The arguments of a property call: whose (extract zone, mark-sense zone
// or group), which one, which property id of the owner's 15, and as a long
// or a text.
struct PropertyArgs {
  Owner owner;
  int32_t index, id;
  bool as_long;
};

PropertyArgs property_args(Program& in) {
  const Owner o = static_cast<Owner>(in.byte() % 3);
  const int32_t i = index_arg(in);
  const uint8_t pick = in.byte();
  return {o, i, kNameIds[o] - 1 + (pick & 0x7f) % 15, (pick & 0x80) == 0};
}

// The refusal a call on one part of the model must give (no form, an
// index out of range), or ok().
Want part_refusal(Form* f, Owner o, int32_t i) {
  if (!f) return refused(4103);
  if (!in_range(parts_of(*f, o), i)) return refused(kIndexCodes[o]);
  return ok();
}

// The same for a property call (also an id the owner has not).
Want property_refusal(Form* f, Owner o, int32_t i, int32_t id) {
  const Want want = part_refusal(f, o, i);
  if (want.result == 0 && !property_id(o, id)) return refused(4103);
  return want;
}

struct Runner {
  Model model;
  void* held_list = nullptr;  // a zone list block handed back to the list calls
  int call = 0;
  const char* file = g_file.c_str();

  ~Runner() { std::free(held_list); }

  // Runs one call; answers the form it may have changed (-1 for none).
  int16_t step(Program& in, bool& changes) {
    const uint8_t op = in.byte();
    const int16_t form = form_arg(in);
    Form* f = valid_form(form) ? &model.forms[form] : nullptr;
    changes = false;
    qz::set_last_error(kUntouched);
    // ZONE_CALLS_DEBUG=1: each call on standard error.
    if (std::getenv("ZONE_CALLS_DEBUG")) std::fprintf(stderr, "call %d: op %d form %d\n", call, op % 20, form);
    switch (op % 20) {
      case 0: {  // create an extract zone
        const char* name = name_arg(in);
        const Rect r = rect_arg(in);
        changes = true;
        const int32_t rc = TbCreateExtractZone(file, form, name, Record(r).bytes);
        Want want;
        if (!good_name(name))
          want = refused(4103);
        else if (!r.valid())
          want = refused(4117);
        else if (!f)
          want = refused(4103);
        else if (!empty_name(name) && find(f->zones, name) >= 0)
          want = refused(4129);
        if (want.result == 0) {
          f->zones.push_back(
              Part{empty_name(name) ? generated(f->zones, "Zone") : name, r, "", {}});
        }
        expect(want, rc, call, "create extract zone");
        break;
      }
      case 1: {  // create a mark-sense zone
        const char* group = name_arg(in);
        const char* name = name_arg(in);
        const Rect r = rect_arg(in);
        changes = true;
        const int32_t rc = TbCreateMarkSenseZone(file, form, group, name, Record(r).bytes);
        Want want;
        if (!good_name(group) || !good_name(name) || !mark_name(name))
          want = refused(4103);
        else if (!r.valid())
          want = refused(4117);
        else if (!f)
          want = refused(4103);
        else if (!empty_name(name) && (find(f->zones, name) >= 0 || find(f->marks, name) >= 0))
          want = refused(4129);
        if (want.result == 0) {
          std::string g = empty_name(group) ? generated(f->groups, "Group") : group;
          if (find(f->groups, g) < 0) f->groups.push_back(Part{g, {}, "", {}});
          // A generated name is no mark-sense zone's and no extract zone's.
          std::string zone = name ? name : "";
          if (zone.empty()) {
            std::vector<Part> taken = f->marks;
            taken.insert(taken.end(), f->zones.begin(), f->zones.end());
            zone = generated(taken, "Mark");
          }
          f->marks.push_back(Part{zone, r, g, {}});
        }
        expect(want, rc, call, "create mark-sense zone");
        break;
      }
      case 2: {  // create a group
        const char* name = name_arg(in);
        changes = true;
        const int32_t rc = TbCreateMarkSenseGroup(file, form, name);
        Want want;
        if (!good_name(name) || !f)
          want = refused(4103);
        else if (!empty_name(name) && find(f->groups, name) >= 0)
          want = refused(4131);
        if (want.result == 0) {
          want.result = static_cast<int32_t>(f->groups.size());
          f->groups.push_back(
              Part{empty_name(name) ? generated(f->groups, "Group") : name, {}, "", {}});
        }
        expect(want, rc, call, "create group");
        break;
      }
      case 3:
      case 4:
      case 5: {  // delete
        const Owner o = static_cast<Owner>(op % 20 - 3);
        const int32_t i = index_arg(in);
        changes = true;
        const int16_t rc = o == kZone   ? TbDeleteExtractZone(file, form, i)
                           : o == kMark ? TbDeleteMarkSenseZone(file, form, i)
                                        : TbDeleteMarkSenseGroup(file, form, i);
        Want want = part_refusal(f, o, i);
        if (want.result == 0) {
          std::vector<Part>& parts = parts_of(*f, o);
          const std::string name = parts[static_cast<size_t>(i)].name;
          const std::string group = parts[static_cast<size_t>(i)].group;
          parts.erase(parts.begin() + i);
          if (o == kMark) drop_group_if_empty(*f, group);
          if (o == kGroup) {
            for (size_t k = f->marks.size(); k-- > 0;) {
              if (f->marks[k].group == name)
                f->marks.erase(f->marks.begin() + static_cast<long>(k));
            }
          }
        }
        expect(want, rc, call, "delete");
        break;
      }
      case 6:
      case 7: {  // set a rectangle
        const Owner o = op % 20 == 6 ? kZone : kMark;
        const int32_t i = index_arg(in);
        const Rect r = rect_arg(in);
        changes = true;
        const int16_t rc = o == kZone ? TbSetExtractZone(file, form, i, Record(r).bytes)
                                      : TbSetMarkSenseZone(file, form, i, Record(r).bytes);
        Want want = part_refusal(f, o, i);
        if (want.result == 0 && !r.valid()) want = refused(4117);
        if (want.result == 0) parts_of(*f, o)[static_cast<size_t>(i)].rect = r;
        expect(want, rc, call, "set rectangle");
        break;
      }
      case 8:
      case 9: {  // get a rectangle
        const Owner o = op % 20 == 8 ? kZone : kMark;
        const int32_t i = index_arg(in);
        uint8_t record[14];
        std::memset(record, 0xa5, sizeof record);
        const int16_t rc = o == kZone ? TbGetExtractZone(file, form, i, record)
                                      : TbGetMarkSenseZone(file, form, i, record);
        const Want want = part_refusal(f, o, i);
        expect(want, rc, call, "get rectangle");
        if (rc == 0)
          check_record(record, parts_of(*f, o)[static_cast<size_t>(i)].rect, 0, call,
                       "get rectangle");
        break;
      }
      case 10:
      case 11: {  // list, into a block of the caller's or a new one
        const Owner o = op % 20 == 10 ? kZone : kMark;
        const uint8_t how = in.byte();
        if (how % 4 == 1) {
          std::free(held_list);
          held_list = nullptr;
        } else if (how % 4 == 2) {
          // A block of exactly the count it claims (0 .. 4), or of a
          // negative count.
          std::free(held_list);
          const int16_t count = how >= 128 ? -1 : static_cast<int16_t>((how >> 2) % 5);
          const size_t size = 2 + 14 * static_cast<size_t>(count < 0 ? 0 : count);
          held_list = std::malloc(size);
          std::memset(held_list, 0, size);
          put16(static_cast<uint8_t*>(held_list), count);
        }
        void* before = held_list;
        std::vector<uint8_t> old_bytes;
        int32_t old_count = before ? get16(static_cast<uint8_t*>(before)) : 0;
        if (before)
          old_bytes.assign(static_cast<uint8_t*>(before), static_cast<uint8_t*>(before) + 2 +
                                                              14 * (old_count > 0 ? old_count : 0));
        const int16_t rc = o == kZone ? TbGetListOfExtractZones(file, form, &held_list)
                                      : TbGetListOfMarkSenseZones(file, form, &held_list);
        Want want;
        if (!f) want = refused(4103);
        expect(want, rc, call, "list");
        if (rc != 0) {
          if (held_list != before) fail("refused list moved the block", call, 1, 0);
          if (before && std::memcmp(before, old_bytes.data(), old_bytes.size()) != 0)
            fail("refused list wrote", call, 1, 0);
          break;
        }
        const std::vector<Part>& parts = parts_of(*f, o);
        const auto n = static_cast<int32_t>(parts.size());
        if (before && old_count >= n && held_list != before)
          fail("a large enough block is reused", call, 0, 1);
        const auto* bytes = static_cast<const uint8_t*>(held_list);
        if (get16(bytes) != n) fail("list count", call, get16(bytes), n);
        for (int32_t k = 0; k < n; ++k) {
          const Part& p = parts[static_cast<size_t>(k)];
          check_record(bytes + 2 + 14 * k, p.rect, o == kZone ? 0 : find(f->groups, p.group), call,
                       "list");
        }
        break;
      }
      case 12:
      case 13:
      case 14: {  // index from name
        const Owner o = static_cast<Owner>(op % 20 - 12);
        const char* name = name_arg(in);
        const int32_t rc = o == kZone   ? TbGetExtractZoneIndexFromName(file, form, name)
                           : o == kMark ? TbGetMarkSenseZoneIndexFromName(file, form, name)
                                        : TbGetMarkSenseGroupIndexFromName(file, form, name);
        Want want;
        if (!name || !f) {
          want = refused(4103);
        } else {
          const int at = find(parts_of(*f, o), name);
          want = at >= 0 ? ok(at) : o == kGroup ? refused(4130) : refused(kUntouched);
        }
        expect(want, rc, call, "index from name");
        break;
      }
      case 15: {  // rename
        const Owner o = static_cast<Owner>(in.byte() % 3);
        const int32_t i = index_arg(in);
        const char* name = name_arg(in);
        changes = true;
        const int16_t rc = set_string(o, file, form, i, kNameIds[o], name);
        Want want;
        if (empty_name(name) || !good_name(name) || (o == kMark && !mark_name(name)) || !f)
          want = refused(4103);
        else if (!in_range(parts_of(*f, o), i))
          want = refused(kIndexCodes[o]);
        else if (parts_of(*f, o)[static_cast<size_t>(i)].name == name)
          want = ok();
        else if (find(parts_of(*f, o), name) >= 0)
          want = refused(o == kGroup ? 4131 : 4129);
        else if (o == kMark && find(f->zones, name) >= 0)
          want = refused(4129);  // as a create
        if (want.result == 0) {
          std::string& old = parts_of(*f, o)[static_cast<size_t>(i)].name;
          if (o == kGroup) {
            for (Part& m : f->marks) {
              if (m.group == old) m.group = name;
            }
          }
          old = name;
        }
        expect(want, rc, call, "rename");
        break;
      }
      case 16: {  // move a mark-sense zone to a group (7005)
        const int32_t i = index_arg(in);
        const int32_t g = index_arg(in);
        changes = true;
        const int16_t rc = TbSetMarkSenseZoneLong(file, form, i, 7005, g);
        Want want;
        if (!f)
          want = refused(4103);
        else if (!in_range(f->marks, i))
          want = refused(4127);
        else if (!in_range(f->groups, g))
          want = refused(4128);
        if (want.result == 0) {
          Part& m = f->marks[static_cast<size_t>(i)];
          const std::string from = m.group;
          m.group = f->groups[static_cast<size_t>(g)].name;
          if (from != m.group) drop_group_if_empty(*f, from);
        }
        expect(want, rc, call, "move");
        break;
      }
      case 17: {  // read a name into a buffer of some size
        const Owner o = static_cast<Owner>(in.byte() % 3);
        const int32_t i = index_arg(in);
        const int32_t size = in.byte() % 48 - 2;
        char buffer[48];
        std::memset(buffer, '#', sizeof buffer);
        const int32_t rc = get_string(o, file, form, i, kNameIds[o], buffer, size);
        Want want = part_refusal(f, o, i);
        if (want.result == 0)
          want = ok(static_cast<int32_t>(parts_of(*f, o)[static_cast<size_t>(i)].name.size()));
        expect(want, rc, call, "name");
        if (rc >= 0 && size >= 1) {
          const std::string& name = parts_of(*f, o)[static_cast<size_t>(i)].name;
          const size_t copied = std::min(name.size(), static_cast<size_t>(size - 1));
          if (std::memcmp(buffer, name.data(), copied) != 0 || buffer[copied] != 0)
            fail("name copied", call, 0, 1);
          if (static_cast<size_t>(size) < sizeof buffer && buffer[size] != '#')
            fail("name past the buffer", call, 0, 1);
        }
        break;
      }
      case 18: {  // set a property, long or text
        const auto [o, i, id, as_long] = property_args(in);
        const int32_t value = static_cast<int32_t>(static_cast<int8_t>(in.byte())) * 1000 + 7;
        const uint8_t t = in.byte();
        const char* text = t % 8 == 0   ? nullptr
                           : t % 8 == 1 ? kText300.c_str()
                                        : kNames[t % kNameCount];
        if (as_long && o == kMark && id == 7005) break;  // the move, above
        if (!as_long && id == kNameIds[o]) break;        // the rename, above
        changes = true;
        const int16_t rc = as_long ? set_long(o, file, form, i, id, value)
                                   : set_string(o, file, form, i, id, text);
        Want want = property_refusal(f, o, i, id);
        if (want.result == 0) {
          Props& props = parts_of(*f, o)[static_cast<size_t>(i)].props;
          auto own = props.find(id);
          if (own != props.end() && own->second.is_long != as_long) {
            // A long over a text or a text over a long: refused.
            want = refused(4414);
          } else {
            Prop& p = props[id];
            p.is_long = as_long;
            p.number = value;
            p.text = text ? text : "";
            if (!as_long) p.stored = std::max(p.stored, static_cast<int32_t>(p.text.size()) + 1);
          }
        }
        expect(want, rc, call, "set property");
        break;
      }
      case 19: {  // get a property, long or text
        const auto [o, i, id, as_long] = property_args(in);
        const int32_t size = in.byte() % 40 - 1;
        if (id == kNameIds[o]) break;  // the name read, above
        if (as_long) {
          int32_t v = -12345;
          const int16_t rc = get_long(o, file, form, i, id, &v);
          if (o == kMark && id == 7005) {
            Want want;
            if (!f)
              want = refused(4103);
            else if (!in_range(f->marks, i))
              want = refused(4127);
            else
              want = ok();
            expect(want, rc, call, "zone's group");
            if (rc == 0 && v != find(f->groups, f->marks[static_cast<size_t>(i)].group))
              fail("zone's group", call, v, 0);
            break;
          }
          Want want = property_refusal(f, o, i, id);
          if (want.result == 0) {
            int32_t expected = 0;
            if (!expected_long(o, parts_of(*f, o)[static_cast<size_t>(i)], id, expected)) break;
            expect(ok(), rc, call, "get long");
            if (v != expected) fail("get long value", call, v, expected);
            break;
          }
          expect(want, rc, call, "get long");
        } else {
          char buffer[400];
          std::memset(buffer, '#', sizeof buffer);
          const int32_t rc = get_string(o, file, form, i, id, size < 0 ? nullptr : buffer, size);
          Want want = property_refusal(f, o, i, id);
          if (want.result == 0) {
            const Props& props = parts_of(*f, o)[static_cast<size_t>(i)].props;
            auto own = props.find(id);
            if (own == props.end() || own->second.is_long)
              break;  // a default or a long: not modelled
            if (size < 1) {
              want = refused(4103);
            } else {
              const std::string& text = own->second.text;
              want = ok(own->second.stored);
              expect(want, rc, call, "get text");
              const size_t copied = std::min(text.size(), static_cast<size_t>(size - 1));
              if (std::memcmp(buffer, text.data(), copied) != 0 || buffer[copied] != 0)
                fail("text copied", call, 0, 1);
              break;
            }
          }
          expect(want, rc, call, "get text");
        }
        break;
      }
    }
    return f ? form : -1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size > 4096) return 0;
  // A fresh file of three empty forms; what this process kept of the last
  // input's file goes (the bytes were replaced behind the library's back).
  put_file_bytes(g_template);
  qz::store_snapshots_forget();
  qz::form_cache_destroy();
  const size_t blocks = qz::mem_count_blocks();
  {
    Runner runner;
    Program in{data, size};
    for (runner.call = 0; runner.call < 64 && !in.done(); ++runner.call) {
      static std::vector<uint8_t> before, after;
      read_file_bytes(before);
      bool changes = false;
      g_last_answer = 0;
      const int16_t form = runner.step(in, changes);
      if (!changes) continue;
      // A refused call leaves the file as it was.
      if (g_last_answer == -1 && (read_file_bytes(after), after != before)) {
        fail("a refused call changed the file", runner.call, 1, 0);
      }
      if (form >= 0) check_form(runner.model.forms[form], form, runner.call, false);
    }
    for (int16_t form = 0; form < 3; ++form)
      check_form(runner.model.forms[form], form, runner.call, true);
  }
  qz::form_cache_destroy();
  if (qz::mem_count_blocks() != blocks)
    fail("tracked blocks", -1, static_cast<long>(qz::mem_count_blocks()),
         static_cast<long>(blocks));
  return 0;
}
