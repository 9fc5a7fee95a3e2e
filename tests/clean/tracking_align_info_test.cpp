/*
 * Checks how alignment data is saved to a file and loaded back, and how a transform is turned into
 * a plan. The file is a 20-byte transform, optionally followed by a count and 14 bytes per zone,
 * with no header. A zone buffer works both ways: its count gives the capacity on entry and the
 * number of zones on return. Error 4004 marks file trouble while saving, 4003 file trouble while
 * loading, and 4006 bad arguments or a buffer that is too small.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/frame_fixture.h"
#include "lib/clean/align_info.h"
#include "lib/frame/session.h"
#include "qz40m32.h"

namespace qz::test {
namespace {

using Bytes = std::vector<uint8_t>;

// a_x 0.5, b_x 1.0, c_x -7, a_y -2.0, b_y 0.25, c_y 300.
const Bytes kTransform = {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0xF9, 0xFF,
                          0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x80, 0x3E, 0x2C, 0x01};
// Two zones: (10, 20, 30, 40) and (-1, 2, 3, 4), each with six bytes of its own.
const Bytes kZones = {0x02, 0x00,                                      //
                      0x0A, 0x00, 0x14, 0x00, 0x1E, 0x00, 0x28, 0x00,  //
                      0x01, 0x02, 0x03, 0x04, 0x05, 0x06,              //
                      0xFF, 0xFF, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00,  //
                      0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};

// A file that cannot be opened gives an empty vector, so a comparison fails instead of throwing.
Bytes read_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& name, const Bytes& b) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A zone buffer with room for capacity entries, its count set to capacity.
Bytes zone_buffer(int capacity) {
  // Two bytes of count and 14 per zone: four 16-bit coordinates and six bytes of the zone's own.
  // The 0xEE filler makes any byte that gets written stand out.
  Bytes b(2 + 14 * static_cast<size_t>(capacity), 0xEE);
  // Only the low byte is filled in, so the capacity must stay below 256.
  b[0] = static_cast<uint8_t>(capacity);
  b[1] = 0;
  return b;
}

// Puts the low byte first and narrows to 16 bits, so FF FF reads as -1.
int16_t count_of(const Bytes& zones) { return static_cast<int16_t>(zones[0] | (zones[1] << 8)); }

// Gives each test a directory of its own, removed with everything in it when the test ends.
class AlignInfoTest : public LibraryTest {
 protected:
  AlignInfoTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz_align_XXXXXX").string();
    // mkdtemp overwrites the X characters in place, hence the writable string. Failure throws
    // because a constructor cannot use the ASSERT macros.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
  }
  ~AlignInfoTest() override { std::filesystem::remove_all(dir); }
  std::string file(const char* name) const { return (dir / name).string(); }
  std::filesystem::path dir;
};

TEST_F(AlignInfoTest, ByteExactRoundTrip) {
  const std::string name = file("align.bin");
  ASSERT_EQ(SaveAlignInfo(kTransform.data(), kZones.data(), name.c_str()), 0);
  // The file holds the caller's bytes unchanged, 20 + 30 = 50 of them.
  EXPECT_EQ(read_bytes(name), concat(kTransform, kZones));

  Bytes transform(20, 0);
  Bytes zones = zone_buffer(2);
  ASSERT_EQ(GetAlignInfo(zones.data(), transform.data(), name.c_str()), 0);
  EXPECT_EQ(transform, kTransform);
  EXPECT_EQ(zones, kZones);

  // Each half is two 4-byte floats and a 16-bit integer: F9 FF is -7 and 2C 01 is 300. The floats
  // are all exact in binary, so comparing them for equality is sound.
  const AlignTransform t = read_align_transform(transform.data());
  EXPECT_EQ(t.a_x, 0.5f);
  EXPECT_EQ(t.b_x, 1.0f);
  EXPECT_EQ(t.c_x, -7);
  EXPECT_EQ(t.a_y, -2.0f);
  EXPECT_EQ(t.b_y, 0.25f);
  EXPECT_EQ(t.c_y, 300);
  Bytes again(20, 0);
  write_align_transform(t, again.data());
  EXPECT_EQ(again, kTransform);

  // A larger buffer takes the two zones and leaves the rest alone.
  Bytes large = zone_buffer(4);
  ASSERT_EQ(GetAlignInfo(large.data(), transform.data(), name.c_str()), 0);
  // Two zones take 2 + 2 x 14 = 30 bytes, which makes byte 30 the first that must keep its filler.
  EXPECT_EQ(Bytes(large.begin(), large.begin() + 30), kZones);
  EXPECT_EQ(large[30], 0xEE);
}

TEST_F(AlignInfoTest, TransformAloneAndZoneBuffersThatAskForNothing) {
  const std::string name = file("plain.bin");
  ASSERT_EQ(SaveAlignInfo(kTransform.data(), nullptr, name.c_str()), 0);
  EXPECT_EQ(read_bytes(name), kTransform);

  Bytes transform(20, 0);
  Bytes zones = zone_buffer(3);
  ASSERT_EQ(GetAlignInfo(zones.data(), transform.data(), name.c_str()), 0);
  EXPECT_EQ(transform, kTransform);
  // A file without a zone list loads normally, and the count drops from the capacity of 3 to 0.
  EXPECT_EQ(count_of(zones), 0);

  const std::string with_zones = file("zones.bin");
  ASSERT_EQ(SaveAlignInfo(kTransform.data(), kZones.data(), with_zones.c_str()), 0);
  Bytes none = zone_buffer(0);
  ASSERT_EQ(GetAlignInfo(none.data(), transform.data(), with_zones.c_str()), 0);
  // A capacity of 0 asks for no zones: the call succeeds and does not report the two that the file
  // holds. A null buffer, tried next, means the same.
  EXPECT_EQ(none, zone_buffer(0));
  ASSERT_EQ(GetAlignInfo(nullptr, transform.data(), with_zones.c_str()), 0);
  EXPECT_EQ(transform, kTransform);
}

TEST_F(AlignInfoTest, SaveRefusesBadArgumentsAndExistingFiles) {
  const std::string name = file("exists.bin");
  write_bytes(name, {1, 2, 3});
  EXPECT_EQ(SaveAlignInfo(kTransform.data(), kZones.data(), name.c_str()), -1);
  EXPECT_EQ(TbError(), 4004);
  // Saving never overwrites: the existing three bytes must survive the refusal.
  EXPECT_EQ(read_bytes(name), Bytes({1, 2, 3}));

  const std::string fresh = file("fresh.bin");
  EXPECT_EQ(SaveAlignInfo(nullptr, kZones.data(), fresh.c_str()), -1);
  EXPECT_EQ(TbError(), 4006);
  Bytes negative = kZones;
  // Makes the count FF FF, which is -1.
  negative[0] = 0xFF;
  negative[1] = 0xFF;
  EXPECT_EQ(SaveAlignInfo(kTransform.data(), negative.data(), fresh.c_str()), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_FALSE(std::filesystem::exists(fresh));  // checked before anything is made

  // The directory does not exist, so this is file trouble and not a bad argument.
  EXPECT_EQ(SaveAlignInfo(kTransform.data(), nullptr, file("no/dir.bin").c_str()), -1);
  EXPECT_EQ(TbError(), 4004);
}

TEST_F(AlignInfoTest, ShortWriteRemovesThePartFile) {
  const std::string name = file("short.bin");
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write fails with an error that the save can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 30;  // the record fits, the zone list does not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is held back until the limit and handler are restored, because both apply to the
  // whole process, including anything the test framework writes to a file.
  const int16_t result = SaveAlignInfo(kTransform.data(), kZones.data(), name.c_str());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(TbError(), 4004);
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST_F(AlignInfoTest, LoadErrors) {
  Bytes transform(20, 0x77);
  Bytes zones = zone_buffer(3);
  EXPECT_EQ(GetAlignInfo(zones.data(), transform.data(), file("absent.bin").c_str()), -1);
  EXPECT_EQ(TbError(), 4003);

  // Five zones for a buffer of three: the count says how many there are.
  Bytes five = {5, 0};
  for (int i = 0; i < 5 * 14; ++i) five.push_back(static_cast<uint8_t>(i));
  const std::string many = file("many.bin");
  write_bytes(many, concat(kTransform, five));
  EXPECT_EQ(GetAlignInfo(zones.data(), transform.data(), many.c_str()), -1);
  EXPECT_EQ(TbError(), 4006);
  // The count is filled in despite the failure, so a caller can learn the size needed: 2 + 5 x 14
  // = 72 bytes.
  EXPECT_EQ(count_of(zones), 5);
  EXPECT_EQ(zones[2], 0xEE);  // no entry was copied

  // Files whose size does not fit their blocks; the caller's buffers stay.
  const Bytes full = concat(kTransform, kZones);
  const std::vector<Bytes> broken = {
      Bytes(kTransform.begin(), kTransform.begin() + 10),  // record cut short
      concat(kTransform, {2}),                             // half a count
      Bytes(full.begin(), full.end() - 1),                 // last entry cut short
      concat(full, {0}),                                   // a stray byte at the end
      concat(kTransform, {0xFF, 0xFF}),                    // negative count
  };
  for (size_t i = 0; i < broken.size(); ++i) {
    const std::string name = file(("broken" + std::to_string(i)).c_str());
    write_bytes(name, broken[i]);
    // Fresh buffers for each file, so that a change made by one load cannot hide or imitate
    // another.
    Bytes t(20, 0x77);
    Bytes z = zone_buffer(3);
    EXPECT_EQ(GetAlignInfo(z.data(), t.data(), name.c_str()), -1) << i;
    EXPECT_EQ(TbError(), 4003) << i;
    EXPECT_EQ(t, Bytes(20, 0x77)) << i;
    EXPECT_EQ(z, zone_buffer(3)) << i;
  }

  // A huge file is refused by its size, before anything is read.
  const std::string huge = file("huge.bin");
  write_bytes(huge, kTransform);
  // The file is extended to 2^40 bytes, far more than a load could sensibly hold in memory.
  std::filesystem::resize_file(huge, uint64_t{1} << 40);  // sparse: takes no space
  EXPECT_EQ(GetAlignInfo(zones.data(), transform.data(), huge.c_str()), -1);
  EXPECT_EQ(TbError(), 4003);
  std::filesystem::remove(huge);

  // The transform buffer is required, unlike the zone buffer, which may be null.
  EXPECT_EQ(GetAlignInfo(zones.data(), nullptr, many.c_str()), -1);
  EXPECT_EQ(TbError(), 4006);
  Bytes negative = zone_buffer(0);
  // FE FF is a capacity of -2, which is refused even though the file itself is well formed.
  negative[0] = 0xFE;
  negative[1] = 0xFF;
  EXPECT_EQ(GetAlignInfo(negative.data(), transform.data(), many.c_str()), -1);
  EXPECT_EQ(TbError(), 4006);
  EXPECT_EQ(GetAlignInfo(zones.data(), transform.data(), dir.c_str()), -1);  // a directory
  EXPECT_EQ(TbError(), 4003);
}

TEST_F(AlignInfoTest, TransformPlanRefusesWhatCannotBeInverted) {
  AlignPlan plan{};
  AlignTransform identity;
  identity.b_x = 1;
  identity.b_y = 1;
  ASSERT_EQ(plan_align_transform(identity, 1000, 500, plan), 0);
  EXPECT_EQ(plan.horizontal_factor, 1.0f);
  EXPECT_EQ(plan.vertical_factor, 1.0f);
  EXPECT_EQ(plan.vertical_shear_4096, 0);
  EXPECT_EQ(plan.horizontal_shear_4096, 0);
  EXPECT_EQ(plan.horizontal_offset, 0);
  EXPECT_EQ(plan.vertical_offset, 0);

  AlignTransform sheared = identity;
  sheared.a_y = 0.01f;
  sheared.c_x = 5;
  sheared.c_y = -3;
  ASSERT_EQ(plan_align_transform(sheared, 1000, 500, plan), 0);
  // 0.01 x 4096 is 40.96, cut to 40, with the sign reversed.
  EXPECT_EQ(plan.vertical_shear_4096, -40);
  EXPECT_EQ(plan.horizontal_shear_4096, 0);
  EXPECT_EQ(plan.horizontal_offset, 5);
  // The offset is not simply c_y: it differs from -3 by 10, which is 0.01 x 1000.
  EXPECT_EQ(plan.vertical_offset, 7);

  AlignTransform bad = identity;
  bad.b_x = 0;
  AlignTransform bad_y = identity;
  bad_y.b_y = 0;
  AlignTransform singular = identity;
  // Both scales are 1, so the determinant is 1 x 1 - 2 x 0.5 = 0 although no single term is zero.
  singular.a_x = 2;
  singular.a_y = 0.5f;
  AlignTransform not_a_number = identity;
  // A NaN compares unequal to zero, so a plain test for a zero determinant would let it through.
  not_a_number.a_x = std::nanf("");
  for (const AlignTransform& t : {bad, bad_y, singular, not_a_number}) {
    // Cleared each time so that the 4006 of the previous transform cannot satisfy the check.
    set_last_error(0);
    EXPECT_EQ(plan_align_transform(t, 1000, 500, plan), -1);
    EXPECT_EQ(TbError(), 4006);
  }
}

}  // namespace
}  // namespace qz::test
