/*
 * Exercises the engine's image records from creation to freeing: parameters, palettes, tiles,
 * services, memory blocks and files. Most calls take a handle and return 0 or a code, and the
 * tests check both the code and what the record holds afterwards. Handle 0 stands for the template
 * from which later images take their parameters. The template, the default services and the
 * palette hook outlast a single test, so a test that changes them has to put them back. Both
 * fixtures compare the number of live blocks before and after, so each image a test creates must
 * also be freed in it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "display/engine/frame.h"

namespace {

using qzd::Handle;

// Counts the blocks the library's own memory holds across a test.
class DisplayFrame : public ::testing::Test {
 protected:
  // Only the difference counts: blocks that were already live when the test began are part of the
  // starting number and are not reported as leaks.
  void SetUp() override { live_ = qzd::live_blocks(); }
  void TearDown() override { EXPECT_EQ(qzd::live_blocks(), live_) << "blocks leaked"; }
  // Creation is checked with EXPECT because an ASSERT cannot be used in a function that returns a
  // value. A failed creation therefore still hands its handle back to the test.
  Handle make(int type = qzd::kTypePlain, const int32_t* params = nullptr, int32_t cols = 0, int32_t rows = 0) {
    Handle h = 0;
    EXPECT_EQ(qzd::create_image(type, cols, rows, &h, params), 0);
    return h;
  }
  int32_t get(Handle h, int number) {
    // The odd starting value shows up in the caller's comparison if the call reports success
    // without writing anything.
    int32_t v = -12345;
    EXPECT_EQ(qzd::get_parameter(h, number, &v), 0) << number;
    return v;
  }
  size_t live_ = 0;
};

// One row of the parameter table test: a value the parameter takes, a value it must refuse and the
// code of that refusal.
struct ParamCase {
  int number;
  int32_t good;
  int32_t bad;
  int error;
};

TEST_F(DisplayFrame, ParameterTableAcceptsItsValuesAndRefusesOthersWithTheirCodes) {
  // A number may have two rows to pin two limits. For 2005, 10000000 and 1 are taken while
  // 10000001 and 0 both give 11002.
  const ParamCase cases[] = {
      {2000, 3102, 3103, 11001},   {2001, 3201, 3202, 11006},     {2005, 10000000, 10000001, 11002},
      {2005, 1, 0, 11002},         {2010, 1, 0, 11002},           {2011, 100000, 100001, 11003},
      {2012, 1, 0, 11003},         {2013, 300, -1, 11003},        {2014, 10000000, 0, 11051},
      {2015, 256, 0, 11052},       {2018, 1250000, 1250001, 11002}, {2019, 4103, 4104, 11034},
      {2020, 3801, 3802, 11035},   {2021, 3808, 3806, 11036},     {2022, 5301, 5302, 11059},
      {2034, 24, 3, 11063},        {2035, 4, 2, 11064},           {2038, 5503, 5504, 11095},
      {2039, 5701, 5699, 11073},   {2040, 5121, 5122, 11054},     {2042, 5551, 5549, 11095},
      {2046, 6500, 6502, 11085},   {2048, 6801, 6802, 11017},     {2091, 6800, 0, 11017},
      {2118, 6800, 1, 11017},      {2049, 7201, 7202, 11095},     {2050, 4651, 4652, 11095},
      {2054, 15, 16, 11095},       {2056, 0, -1, 11095},          {2081, 5, 0, 11095},
      {2100, 3104, 3100, 11001},   {2101, 16, 24, 11021},         {2102, 1000000, 1000001, 11004},
      {2105, 100000, 0, 11005},    {2106, 1, 3, 11045},           {2107, 1, 5, 11046},
      {2111, 3200, 3202, 11075},   {2112, 6001, 6002, 11083},     {2116, 6100, 6106, 11084},
      {2119, 7301, 7302, 11095},   {2200, 4800, 4802, 11043},     {2201, 3100, 3103, 11001},
      {2202, 4400, 4403, 11022},   {2203, 3805, 3806, 11035},     {2204, 4106, 4107, 11034},
      {2206, 4404, 4402, 11023},   {2207, 3812, 3813, 11036},     {2208, 1000, 1001, 11047},
      {2208, 5005, 5002, 11047},   {2210, 6902, 6903, 11095},     {2211, 7000, 7003, 11095},
      {2212, 7102, 7099, 11095},   {2213, 7300, 7301, 11095},
  };
  Handle h = make();
  // All rows go to one image, and each value is read back at once because a later row may
  // overwrite it: 2013 = 300 also replaces the 100000 that 2011 got two rows before.
  for (const ParamCase& c : cases) {
    EXPECT_EQ(qzd::set_parameter(h, c.number, c.good), 0) << c.number;
    EXPECT_EQ(get(h, c.number), c.good) << c.number;
    EXPECT_EQ(qzd::set_parameter(h, c.number, c.bad), c.error) << c.number << " = " << c.bad;
    EXPECT_EQ(get(h, c.number), c.good) << "a refused value changed " << c.number;
  }
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayFrame, UnknownReadOnlyAndVectorNumbers) {
  Handle h = make();
  int32_t v = 0;
  // Numbers that are not parameters give the same code for writing and reading, so a caller cannot
  // mistake them for the read-only ones below.
  for (int number : {1999, 2009, 2033, 2041, 2059, 2092, 2150, 2214, 2299, 2304, 2403, 2799, 2805, 4098, 4103}) {
    EXPECT_EQ(qzd::set_parameter(h, number, 1), 11007) << number;
    EXPECT_EQ(qzd::get_parameter(h, number, &v), 11007) << number;
  }
  // These can be read but not written: the setter gives 10002 and the getter still succeeds.
  for (int number : {2300, 2301, 2302, 2303, 2401, 2402, 2800, 2804}) {
    EXPECT_EQ(qzd::set_parameter(h, number, 1), 10002) << number;
    EXPECT_EQ(qzd::get_parameter(h, number, &v), 0) << number;
  }
  // These numbers are known but need vector support, so both directions give 11098 instead of the
  // 11007 of an unknown number.
  for (int number : {2057, 2058, 2063}) {
    EXPECT_EQ(qzd::set_parameter(h, number, 1), 11098) << number;
    EXPECT_EQ(qzd::get_parameter(h, number, &v), 11098) << number;
  }
  EXPECT_EQ(qzd::get_parameter(h, 2000, nullptr), 10007);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayFrame, DefaultsOfANewImage) {
  Handle h = make();
  // A new image starts from the template's values, so this list holds only while the template is
  // unchanged. A test that leaves 2011 at 300 in the template would make the row {2011, 1} fail.
  const std::pair<int, int32_t> defaults[] = {
      {2202, 4401}, {2206, 4401}, {2019, 4100}, {2011, 1},    {2012, 1},    {2043, 255},
      {2044, 255},  {2045, 255},  {2022, 5301}, {2210, 6900}, {2211, 7001}, {2212, 7101},
      {2213, 7301}, {2116, 6107}, {2106, 1},    {2107, 1},    {2034, 1},    {2038, 5500},
      {2042, 5550}, {2050, 4650}, {2119, 7300}, {2101, 32},   {2400, 16777216}, {2402, 5801},
  };
  for (auto [number, value] : defaults) EXPECT_EQ(get(h, number), value) << number;
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayFrame, LinkedParameters) {
  Handle h = make();
  // Width sets the bytes per line from the bits per pixel.
  ASSERT_EQ(qzd::set_parameter(h, 2034, 24), 0);
  // The bits per pixel must be stored before the width, since the width's setter uses them: 5
  // pixels of 24 bits are 120 bits, which is 15 bytes per line.
  ASSERT_EQ(qzd::set_parameter(h, 2010, 5), 0);
  EXPECT_EQ(get(h, 2018), 15);
  // Both resolutions at once.
  ASSERT_EQ(qzd::set_parameter(h, 2013, 200), 0);
  EXPECT_EQ(get(h, 2011), 200);
  EXPECT_EQ(get(h, 2012), 200);
  // Modes of 2212 through 2007 and 2205.
  ASSERT_EQ(qzd::set_parameter(h, 2007, 4300), 0);
  EXPECT_EQ(get(h, 2212), 7100);
  ASSERT_EQ(qzd::set_parameter(h, 2205, 4501), 0);
  EXPECT_EQ(get(h, 2212), 7102);
  // A 1 in 2007 leaves the mode at 7102, whereas the 0 in 2205 below takes it back to 7101, the
  // value a new image starts with.
  ASSERT_EQ(qzd::set_parameter(h, 2007, 1), 0);
  EXPECT_EQ(get(h, 2212), 7102);
  ASSERT_EQ(qzd::set_parameter(h, 2205, 0), 0);
  EXPECT_EQ(get(h, 2212), 7101);
  // Window bits and planes keep each other consistent and set the format.
  ASSERT_EQ(qzd::set_parameter(h, 2106, 8), 0);
  EXPECT_EQ(get(h, 2116), 6106);
  // The refusal carries the code of the partner that stands in the way. Four planes over 8 bits
  // give 11045, the code of 2106 in the table test; 8 bits over four planes give 11046, the code
  // of 2107.
  EXPECT_EQ(qzd::set_parameter(h, 2107, 4), 11045);
  ASSERT_EQ(qzd::set_parameter(h, 2106, 24), 0);
  EXPECT_EQ(get(h, 2116), 6105);
  ASSERT_EQ(qzd::set_parameter(h, 2106, 1), 0);
  EXPECT_EQ(get(h, 2116), 6107);
  ASSERT_EQ(qzd::set_parameter(h, 2107, 4), 0);
  EXPECT_EQ(get(h, 2116), 6106);
  EXPECT_EQ(qzd::set_parameter(h, 2106, 8), 11046);
  // 6109 is accepted but not kept as given: it reads back as 6105, the same format that 24 bits
  // produced above.
  ASSERT_EQ(qzd::set_parameter(h, 2116, 6109), 0);
  EXPECT_EQ(get(h, 2116), 6105);
  // Proportional pairs: the partner scales by new / old once the old is set.
  ASSERT_EQ(qzd::set_parameter(h, 2078, 30), 0);
  ASSERT_EQ(qzd::set_parameter(h, 2077, 10), 0);  // old 0: partner kept
  EXPECT_EQ(get(h, 2078), 30);
  // The old value is now 10, so the partner becomes 30 * 25 / 10 = 75.
  ASSERT_EQ(qzd::set_parameter(h, 2077, 25), 0);
  EXPECT_EQ(get(h, 2078), 75);
  ASSERT_EQ(qzd::set_parameter(h, 2084, 3), 0);
  // 2085 was still 0, so this first value leaves 2084 at 3. In this pair the higher number drives
  // the lower one, the other way round from 2077 and 2078.
  ASSERT_EQ(qzd::set_parameter(h, 2085, 7), 0);
  ASSERT_EQ(qzd::set_parameter(h, 2085, 2), 0);
  EXPECT_EQ(get(h, 2084), 0);  // 3 * 2 / 7 in integers
  // 16-bit values keep their low 16 bits, signed.
  ASSERT_EQ(qzd::set_parameter(h, 2061, 0x18001), 0);
  EXPECT_EQ(get(h, 2061), -32767);
  // Draw runs only for the plain and tiled first variants.
  EXPECT_EQ(qzd::set_parameter(h, 2112, 6000), 0);
  Handle h2 = make(qzd::kTypePlain2);
  EXPECT_EQ(qzd::set_parameter(h2, 2112, 6000), 11083);
  EXPECT_EQ(qzd::free_image(h2), 0);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayFrame, TemplateChangesLaterImagesOnly) {
  Handle before = make();
  // Handle 0 addresses the template. It goes through the same range checks as an image, so the 0
  // tried below is refused with 11003.
  ASSERT_EQ(qzd::set_parameter(0, 2011, 300), 0);
  Handle after = make();
  EXPECT_EQ(get(before, 2011), 1);
  EXPECT_EQ(get(after, 2011), 300);
  EXPECT_EQ(get(0, 2011), 300);
  EXPECT_EQ(qzd::set_parameter(0, 2011, 0), 11003);
  ASSERT_EQ(qzd::set_parameter(0, 2011, 1), 0);
  // A palette size on the template gives every later image a palette of its own.
  ASSERT_EQ(qzd::set_parameter(0, 2047, 4), 0);
  // Both images are made while the template's palette size is 4, and they keep their palettes when
  // the template goes back to 0 on the next line.
  Handle p1 = make(), p2 = make();
  ASSERT_EQ(qzd::set_parameter(0, 2047, 0), 0);
  const int32_t red[3] = {255, 0, 0};
  // Only p1 is written. If the two images shared one palette block, the 255 would appear in p2,
  // where the test expects 0.
  ASSERT_EQ(qzd::set_image_palette_entries(p1, 1, 1, red, 6700), 0);
  int32_t got[3] = {};
  ASSERT_EQ(qzd::get_image_palette_entries(p2, 1, 1, got, 6700), 0);
  EXPECT_EQ(got[0], 0);
  for (Handle h : {before, after, p1, p2}) EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayFrame, CreateChecksTypeAndParameterList) {
  // The handle starts at a value other than 0 so that the check below proves a failed creation
  // clears it.
  Handle h = 99;
  EXPECT_EQ(qzd::create_image(3499, 0, 0, &h, nullptr), 11000);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(qzd::create_image(3505, 0, 0, &h, nullptr), 11000);
  EXPECT_EQ(qzd::create_image(3500, 0, 0, nullptr, nullptr), 10007);
  // The list is made of number and value pairs, and 3999 in the place of a number ends it. No
  // length is passed, so a list without that end would be read past its last pair.
  const int32_t list[] = {2010, 640, 2005, 480, 2034, 8, 3999};
  h = make(qzd::kTypePlain, list);
  EXPECT_EQ(get(h, 2010), 640);
  EXPECT_EQ(get(h, 2005), 480);
  EXPECT_EQ(get(h, 2034), 8);
  EXPECT_EQ(qzd::free_image(h), 0);
  // The first bad pair stops the list and nothing is left allocated.
  const int32_t bad[] = {2047, 16, 2010, 0, 2005, 5, 3999};
  h = 77;
  EXPECT_EQ(qzd::create_image(qzd::kTypePlain, 0, 0, &h, bad), 11002);
  EXPECT_EQ(h, 0u);
}

TEST_F(DisplayFrame, StaleAndForgedHandlesGive11009) {
  Handle h = make();
  int32_t v = 0;
  // Reading once before the free proves the handle was good, so the 11009 that follows comes from
  // the free and not from a bad start.
  EXPECT_EQ(qzd::get_parameter(h, 2000, &v), 0);
  EXPECT_EQ(qzd::free_image(h), 0);
  EXPECT_EQ(qzd::get_parameter(h, 2000, &v), 11009);
  EXPECT_EQ(qzd::set_parameter(h, 2000, 3100), 11009);
  EXPECT_EQ(qzd::free_image(h), 11009);
  // The slot's next block does not answer to the old handle.
  Handle next = make();
  EXPECT_EQ(qzd::get_parameter(h, 2000, &v), 11009);
  // Handle 0 names the template for parameters, but it is not an image that can be freed.
  EXPECT_EQ(qzd::free_image(0), 11009);
  EXPECT_EQ(qzd::set_parameter(0xFFFFFFFF, 2000, 3100), 11009);
  EXPECT_EQ(qzd::get_parameter(next + 1, 2000, &v), 11009);
  // A block that is not an image record is refused.
  qzd::Context cx = qzd::begin_call();
  Handle other = 0;
  // The block has exactly the size of an image record and a valid handle, so only its content can
  // give it away. Filling it with zeros makes that content the same on every run.
  ASSERT_EQ(qzd::mem_alloc(cx, sizeof(qzd::ImageRecord), &other), 0);
  void* p = nullptr;
  ASSERT_EQ(qzd::mem_lock(cx, other, &p), 0);
  std::memset(p, 0, sizeof(qzd::ImageRecord));
  qzd::mem_unlock(cx, other);
  EXPECT_EQ(qzd::get_parameter(other, 2000, &v), 11009);
  EXPECT_EQ(qzd::mem_free(cx, other), 0);
  EXPECT_EQ(qzd::free_image(next), 0);
}

TEST_F(DisplayFrame, KeptChecksumCatchesAChangedRecord) {
  Handle h = make();
  // 5300 turns the kept checksum on; a new image has 5301. Later changes made through
  // set_parameter, such as the one to 2011 below, keep the checksum in step, so the record still
  // reads.
  ASSERT_EQ(qzd::set_parameter(h, 2022, 5300), 0);
  int32_t v = 0;
  ASSERT_EQ(qzd::set_parameter(h, 2011, 96), 0);
  EXPECT_EQ(qzd::get_parameter(h, 2011, &v), 0);
  // Change the record behind the library's back.
  qzd::Context cx = qzd::begin_call();
  void* p = nullptr;
  ASSERT_EQ(qzd::mem_lock(cx, h, &p), 0);
  // Writing straight into the values array goes round set_parameter, so the stored checksum still
  // belongs to 96. param_slot turns the parameter's number into its place in the array.
  static_cast<qzd::ImageRecord*>(p)->values[qzd::param_slot(2011)] = 97;
  qzd::mem_unlock(cx, h);
  EXPECT_EQ(qzd::get_parameter(h, 2011, &v), 11058);
  // The free is refused as well and the block stays live. The old value therefore has to go back
  // below, or the image could not be freed and TearDown would report it.
  EXPECT_EQ(qzd::free_image(h), 11058);
  // Put it back and the record is accepted again.
  ASSERT_EQ(qzd::mem_lock(cx, h, &p), 0);
  static_cast<qzd::ImageRecord*>(p)->values[qzd::param_slot(2011)] = 96;
  qzd::mem_unlock(cx, h);
  EXPECT_EQ(qzd::get_parameter(h, 2011, &v), 0);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayFrame, ChecksumWeighsEachByteByItsPlace) {
  qzd::ImageRecord r;
  // The checksum works on the raw bytes of the record, so memset clears any padding along with the
  // fields; stray bytes there could change the sum.
  std::memset(&r, 0, sizeof r);
  EXPECT_EQ(qzd::record_checksum(r), 0u);
  reinterpret_cast<uint8_t*>(&r)[14] = 3;  // 14 mod 13 = 1
  // A byte whose place leaves the remainder 1 counts twice: 3 * 2 = 6. A sum without weights would
  // give 3.
  EXPECT_EQ(qzd::record_checksum(r), 6u);
  r.checksum = 0xFFFFFFFF;  // the checksum word itself counts as 0
  EXPECT_EQ(qzd::record_checksum(r), 6u);
}

TEST_F(DisplayFrame, TiledImagesAndTileAttributes) {
  Handle h = make(qzd::kTypeTiled, nullptr, 3, 2);
  EXPECT_EQ(get(h, 2016), 3);
  EXPECT_EQ(get(h, 2017), 2);
  int32_t v = 0;
  // Creation takes columns before rows, but the tile calls take the row first. In this grid of 3
  // columns and 2 rows, row 1 and column 2 is the last tile.
  ASSERT_EQ(qzd::tile_query(h, 1, 2, 2500, &v), 0);
  EXPECT_EQ(v, 3100);
  ASSERT_EQ(qzd::tile_query(h, 1, 2, 2501, &v), 0);
  EXPECT_EQ(v, 3200);
  // Column 2 of every row.
  ASSERT_EQ(qzd::set_tile_attribute(h, -1, 2, 2500, 3102), 0);
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) {
      ASSERT_EQ(qzd::tile_query(h, row, col, 2500, &v), 0);
      EXPECT_EQ(v, col == 2 ? 3102 : 3100) << row << "," << col;
    }
  }
  // A column of -1 means the whole row. 3101 switches each tile from its own state: column 2 goes
  // from 3102 back to 3100, while column 1 goes from 3100 to 3102.
  ASSERT_EQ(qzd::set_tile_attribute(h, 0, -1, 2500, 3101), 0);  // toggle row 0
  ASSERT_EQ(qzd::tile_query(h, 0, 2, 2500, &v), 0);
  EXPECT_EQ(v, 3100);
  ASSERT_EQ(qzd::tile_query(h, 0, 1, 2500, &v), 0);
  EXPECT_EQ(v, 3102);
  ASSERT_EQ(qzd::set_tile_attribute(h, 1, 0, 2501, 3201), 0);
  ASSERT_EQ(qzd::tile_query(h, 1, 0, 2501, &v), 0);
  EXPECT_EQ(v, 3201);
  // -70000 does not fit in 16 bits, so this attribute must be held in a wider field than parameter
  // 2061 above.
  ASSERT_EQ(qzd::set_tile_attribute(h, 1, 1, 2502, -70000), 0);
  ASSERT_EQ(qzd::tile_query(h, 1, 1, 2502, &v), 0);
  EXPECT_EQ(v, -70000);
  ASSERT_EQ(qzd::set_tile_attribute(h, 1, 1, 2503, 1234), 0);
  ASSERT_EQ(qzd::tile_query(h, 1, 1, 2503, &v), 0);
  EXPECT_EQ(v, 1234);
  EXPECT_EQ(qzd::tile_query(h, 2, 0, 2500, &v), 11050);
  EXPECT_EQ(qzd::tile_query(h, 0, 3, 2500, &v), 11050);
  // -1 selects a whole row or column only when setting. A query needs one definite tile, so it is
  // out of range there.
  EXPECT_EQ(qzd::tile_query(h, -1, 0, 2500, &v), 11050);
  EXPECT_EQ(qzd::tile_query(h, 0, 0, 2504, &v), 11007);
  // A refused tile value gives the same code as the image parameter with the same values: 11001 as
  // for 2000 and 11006 as for 2001.
  EXPECT_EQ(qzd::set_tile_attribute(h, 0, 0, 2500, 3103), 11001);
  EXPECT_EQ(qzd::set_tile_attribute(h, 0, 0, 2501, 3199), 11006);
  EXPECT_EQ(qzd::set_tile_attribute(h, 0, 0, 2499, 0), 11007);
  EXPECT_EQ(qzd::set_tile_attribute(h, 5, 0, 2500, 3100), 11050);
  Handle plain = make();
  // An image without tiles gives 11049, which keeps it apart from a tile outside the grid, 11050.
  EXPECT_EQ(qzd::tile_query(plain, 0, 0, 2500, &v), 11049);
  EXPECT_EQ(qzd::set_tile_attribute(plain, 0, 0, 2500, 3100), 11049);
  EXPECT_EQ(qzd::free_image(plain), 0);
  EXPECT_EQ(qzd::free_image(h), 0);
  // No tiles still makes the table's header; a grid that cannot be held is 10003.
  Handle empty = make(qzd::kTypeTiled2, nullptr, 0, 7);
  EXPECT_EQ(qzd::tile_query(empty, 0, 0, 2500, &v), 11050);
  EXPECT_EQ(qzd::free_image(empty), 0);
  Handle huge = 5;
  // The grid has 10,000,000,000 tiles, more than 32 bits can count. A product taken in 32 bits
  // would wrap to 1,410,065,408 and could pass for a size that fits.
  EXPECT_EQ(qzd::create_image(qzd::kTypeTiled, 100000, 100000, &huge, nullptr), 10003);
  EXPECT_EQ(huge, 0u);
  EXPECT_EQ(qzd::create_image(qzd::kTypeTiled, -1, 2, &huge, nullptr), 11002);
}

TEST_F(DisplayFrame, ImagePaletteEntries) {
  Handle h = make();
  const int32_t entries[6] = {0x1FF, 0x80, 7, 1, 2, 3};
  ASSERT_EQ(qzd::set_image_palette_entries(h, 2, 2, entries, 6700), 0);
  EXPECT_EQ(get(h, 2047), 4);  // grown to first + count
  int32_t got[12] = {};
  ASSERT_EQ(qzd::get_image_palette_entries(h, 0, 4, got, 6700), 0);
  // Entries 0 and 1 were never written and read as zeros, because the palette grew to reach the
  // first given index, 2. The 0x1FF comes back as 0xFF.
  const int32_t want[12] = {0, 0, 0, 0, 0, 0, 0xFF, 0x80, 7, 1, 2, 3};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], want[i]) << i;
  // Growing keeps the entries, shrinking cuts them.
  ASSERT_EQ(qzd::set_parameter(h, 2047, 8), 0);
  ASSERT_EQ(qzd::get_image_palette_entries(h, 3, 1, got, 6700), 0);
  EXPECT_EQ(got[0], 1);
  // A size of 3 leaves the entries 0 to 2, so entry 3, readable a moment ago, is now outside the
  // palette and gives 11062.
  ASSERT_EQ(qzd::set_parameter(h, 2047, 3), 0);
  EXPECT_EQ(qzd::get_image_palette_entries(h, 3, 1, got, 6700), 11062);
  // Only 6700 is taken as the entry format here. The setter refuses 6701 with 10002 but the getter
  // with 11091, so the two codes are not interchangeable.
  EXPECT_EQ(qzd::set_image_palette_entries(h, 0, 1, entries, 6701), 10002);
  EXPECT_EQ(qzd::get_image_palette_entries(h, 0, 1, got, 6701), 11091);
  EXPECT_EQ(qzd::get_image_palette_entries(h, -1, 1, got, 6700), 11062);
  EXPECT_EQ(qzd::get_image_palette_entries(h, 0, 0, got, 6700), 11062);
  EXPECT_EQ(qzd::set_parameter(h, 2047, -1), 11095);
  EXPECT_EQ(qzd::free_image(h), 0);
}

int g_hook_calls[2] = {0, 0};
// Index 0 counts changes to an image palette and index 1 changes to a window palette.
void count_palette_changes(Handle, int window) { ++g_hook_calls[window ? 1 : 0]; }

TEST_F(DisplayFrame, PaletteEntriesEqualToTheStoredOnesChangeNothing) {
  // The hook is shared by the whole program, so the previous one is kept and put back at the end
  // of the test.
  const qzd::PaletteHook kept = qzd::set_palette_hook(&count_palette_changes);
  g_hook_calls[0] = g_hook_calls[1] = 0;
  Handle h = make();
  const int32_t grey[6] = {10, 10, 10, 20, 20, 20};
  ASSERT_EQ(qzd::set_image_palette_entries(h, 0, 2, grey, 6700), 0);
  EXPECT_EQ(g_hook_calls[0], 1);
  ASSERT_EQ(qzd::set_image_palette_entries(h, 0, 2, grey, 6700), 0);
  EXPECT_EQ(g_hook_calls[0], 1);  // the same entries: no rebuild
  // The window palette: its own entries, codes and lookup.
  ASSERT_EQ(qzd::set_window_palette_entries(h, 3, 2, grey, 6700), 0);
  EXPECT_EQ(g_hook_calls[1], 1);
  int32_t v = 0;
  ASSERT_EQ(qzd::get_parameter(h, 2117, &v), 0);
  EXPECT_EQ(v, 5);
  int32_t got[6] = {};
  ASSERT_EQ(qzd::get_window_palette_entries(h, 3, 2, got, 6700), 0);
  // Each entry takes three values, so got[3] is the first value of the second entry, which is 20
  // in the list that was set.
  EXPECT_EQ(got[3], 20);
  EXPECT_EQ(qzd::get_window_palette_entries(h, -1, 1, got, 6700), 11048);
  EXPECT_EQ(qzd::get_window_palette_entries(h, 0, 0, got, 6700), 11048);
  EXPECT_EQ(qzd::get_window_palette_entries(h, 0, 1, got, 6701), 11091);
  EXPECT_EQ(qzd::set_window_palette_entries(h, 0, 1, got, 6701), 10002);
  EXPECT_EQ(qzd::free_image(h), 0);
  qzd::set_palette_hook(kept);  // the view's hook, when it was installed
}

TEST_F(DisplayFrame, TextParametersAreCopied) {
  Handle h = make();
  std::string name = "/no/such/file.tif";
  ASSERT_EQ(qzd::set_text_parameter(h, 2002, name.data(), static_cast<uint32_t>(name.size())), 0);
  name[0] = 'x';
  // Read as a number, a text parameter gives its length, 17 characters here.
  EXPECT_EQ(get(h, 2002), 17);
  ASSERT_EQ(qzd::set_text_parameter(h, 2002, "ab", 2), 0);  // the old text is freed
  ASSERT_EQ(qzd::set_text_parameter(h, 2008, "title", 5), 0);
  // The text setter takes only text numbers, and the number setter refuses a text number in turn,
  // with 11095 instead of 11007.
  EXPECT_EQ(qzd::set_text_parameter(h, 2003, "x", 1), 11007);
  EXPECT_EQ(qzd::set_text_parameter(h, 2002, nullptr, 3), 10007);
  EXPECT_EQ(qzd::set_parameter(h, 2002, 5), 11095);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayFrame, SelectPage) {
  Handle h = make();
  Handle out = 0;
  EXPECT_EQ(qzd::select_page(h, 0, 0, &out), 0);
  EXPECT_EQ(out, h);
  EXPECT_EQ(qzd::select_page(h, 1, 0, &out), 11057);
  EXPECT_EQ(qzd::select_page(h, 0, 1, &out), 11056);
  // With 5101 in 2040 a page number above 0 gets through at this stage, so 7 is accepted where 1
  // was refused before. A negative page is still refused.
  ASSERT_EQ(qzd::set_parameter(h, 2040, 5101), 0);
  EXPECT_EQ(qzd::select_page(h, 0, 7, &out), 0);  // TIFF pages are checked by its reader
  EXPECT_EQ(qzd::select_page(h, 0, -1, &out), 11056);
  EXPECT_EQ(qzd::select_page(h, 0, 0, nullptr), 10007);
  // The image's page service hears the choice and may refuse it.
  auto page_seen = [](void* block) {
    auto* b = static_cast<qzd::ExtPage*>(block);
    EXPECT_EQ(b->length, sizeof(qzd::ExtPage));
    // Any code other than 0 refuses the page and goes back to the caller of select_page unchanged.
    return b->page == 9 ? 4321 : 0;
  };
  // The unary plus turns the lambda into a plain function pointer, which the cast to ServiceFn
  // needs. This works only while the lambda captures nothing.
  ASSERT_EQ(qzd::set_image_service(h, 3635, reinterpret_cast<qzd::ServiceFn>(+page_seen)), 0);
  EXPECT_EQ(qzd::select_page(h, 0, 2, &out), 0);
  EXPECT_EQ(qzd::select_page(h, 0, 9, &out), 4321);
  EXPECT_EQ(qzd::free_image(h), 0);
}

TEST_F(DisplayFrame, ReferenceCountedBlocks) {
  qzd::Context cx = qzd::begin_call();
  Handle b = 0;
  ASSERT_EQ(qzd::mem_alloc(cx, 16, &b), 0);
  void* p = nullptr;
  ASSERT_EQ(qzd::mem_lock(cx, b, &p), 0);
  // The first four bytes of such a block are its reference count, and the owner sets it to 1
  // before sharing. It then goes to 2 with the add, 1 with the first release and 0 with the
  // second.
  int32_t one = 1;
  std::memcpy(p, &one, 4);
  qzd::mem_unlock(cx, b);
  ASSERT_EQ(qzd::ref_add(cx, 0, b, false), 0);
  ASSERT_EQ(qzd::ref_release(cx, 0, b, true), 0);  // the second set falls back to the first
  EXPECT_EQ(qzd::live_blocks(), live_ + 1);
  ASSERT_EQ(qzd::ref_release(cx, 0, b, false), 0);  // count 0: freed
  EXPECT_EQ(qzd::live_blocks(), live_);
  EXPECT_EQ(qzd::mem_lock(cx, b, &p), 10005);
  // Below 0 is an internal error.
  Handle z = 0;
  ASSERT_EQ(qzd::mem_alloc(cx, 4, &z), 0);
  ASSERT_EQ(qzd::mem_lock(cx, z, &p), 0);
  std::memset(p, 0, 4);
  qzd::mem_unlock(cx, z);
  // The count is already 0, so the release is refused and the block is not freed. That is why
  // mem_free below succeeds once, and only the second attempt gives 10004.
  EXPECT_EQ(qzd::ref_release(cx, 0, z, false), 10023);
  EXPECT_EQ(qzd::mem_free(cx, z), 0);
  EXPECT_EQ(qzd::mem_free(cx, z), 10004);
  // An allocation service takes a 32-bit size, and 2^33 cut down to 32 bits would be 0. The size
  // must be refused before it is narrowed.
  EXPECT_EQ(qzd::mem_alloc(cx, uint64_t{1} << 33, &z), 10003);
  EXPECT_EQ(z, 0u);
}

TEST_F(DisplayFrame, CopiesOverlapSafelyAtEverySize) {
  // 65535 and 65536 sit on either side of the 64 KB mark, and 200000 spans several such lengths.
  for (size_t n : {size_t{15}, size_t{65535}, size_t{65536}, size_t{200000}}) {
    // The target starts 3 bytes below the source or 5 bytes above it, so neither a purely forward
    // nor a purely backward copy can pass both. The buffer's 16 spare bytes hold both shifts, from
    // offset 5 up to n + 13.
    for (long shift : {-3L, 5L}) {
      std::vector<uint8_t> buf(n + 16), want;
      // i * 7 alone repeats every 256 bytes, so data misplaced by 65536 bytes would look right.
      // The term i / 251 changes the pattern from one stretch to the next and exposes it.
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7 + i / 251);
      want = buf;
      std::memmove(want.data() + 8 + shift, want.data() + 8, n);
      qzd::copy_bytes(buf.data() + 8 + shift, buf.data() + 8, n);
      EXPECT_EQ(buf, want) << n << " shift " << shift;
    }
  }
  std::vector<uint8_t> f(11, 1);
  // Nine bytes are filled inside eleven, so the 1 at each end shows a fill that starts too early
  // or runs too far.
  qzd::fill_bytes(f.data() + 1, 0xAB, 9);
  EXPECT_EQ(f, (std::vector<uint8_t>{1, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 1}));
}

TEST_F(DisplayFrame, ScaleProductIsSignSafeAndClamped) {
  struct Case {
    int32_t a, b, c, d, e, lo, hi, want;
  };
  const int32_t kMax = 0x7FFFFFFF;
  // The result is a * b * c / d / e held between lo and hi, so 10 * 20 * 30 / 7 gives 857. Three
  // factors of 2000000000 pass 64 bits, yet dividing by two of them must still give exactly
  // 2000000000, so no step in between may clamp. Negative results stop at -kMax even though lo is
  // INT32_MIN, and a divisor of 0 gives hi.
  const Case cases[] = {
      {10, 20, 30, 7, 1, INT32_MIN, kMax, 857},
      {-10, 20, 30, 7, 1, INT32_MIN, kMax, -857},
      {-10, -20, 30, 7, -1, INT32_MIN, kMax, -857},
      {2000000000, 2000000000, 2000000000, 3, 5, INT32_MIN, kMax, kMax},
      {2000000000, 2000000000, 2000000000, 2000000000, 2000000000, INT32_MIN, kMax, 2000000000},
      {-2000000000, 2000000000, 2, 1, 1, INT32_MIN, kMax, -kMax},
      {INT32_MIN, 1, 1, 1, 1, INT32_MIN, kMax, -kMax},
      {100, 2048, 1, 4096, 1, 16, 32768, 50},
      {1, 1, 1, 4096, 1, 16, 32768, 16},
      {5, 5, 5, 0, 1, 0, 1000, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qzd::scale_product(c.a, c.b, c.c, c.d, c.e, c.lo, c.hi), c.want)
        << c.a << "*" << c.b << "*" << c.c << "/" << c.d << "/" << c.e;
  }
}

// Services installed in the template: counted calls.
int g_std_allocs = 0;
int g_ext_allocs = 0;
// Fails every request with the library's own out-of-memory code and clears the handle, so the
// caller's reaction to that code can be counted.
int counting_alloc(uint32_t size, Handle* out) {
  ++g_std_allocs;
  (void)size;
  *out = 0;
  return qzd::kNoMemory;
}
// The extended form gets one block that starts with its own length. 4242 belongs to neither family
// of library codes, so a test that sees it knows the service's code came through unchanged.
int counting_ext_alloc(void* block) {
  ++g_ext_allocs;
  auto* b = static_cast<qzd::ExtAlloc*>(block);
  EXPECT_EQ(b->length, sizeof(qzd::ExtAlloc));
  *b->out = 0;
  return 4242;
}

// The tests tell these two apart by address. Their bodies have to differ, because a linker that
// folds identical functions could give both the same one.
int progress_seen(qzd::ProgressRecord* r) { return r ? 0 : 1; }
int progress_other(qzd::ProgressRecord* r) { return r ? 2 : 1; }

TEST_F(DisplayFrame, ProgressServiceIsSetAndClearedPerImage) {
  auto fn = [](auto f) { return reinterpret_cast<qzd::ServiceFn>(f); };
  // A slot holds a standard and an extended pointer, so two service numbers share it and the
  // distance from the first number is halved.
  const int slot = (qzd::kSvcProgress - qzd::kServiceFirst) / 2;
  // Returns the progress service in force for an image. Each call starts a new context, since the
  // slots must show the services as they are now, and then locks the image so that its own
  // services are taken into account.
  auto effective = [&](Handle h) {
    qzd::Context cx = qzd::begin_call();
    qzd::ImageLock lock(cx, h);
    EXPECT_EQ(lock.code(), 0);
    EXPECT_EQ(cx.slots[slot].extended, nullptr);  // one form only
    return cx.slots[slot].standard;
  };
  Handle a = make(), b = make();
  // The image's own progress service is kept with its record.
  ASSERT_EQ(qzd::set_image_service(a, 3636, fn(&progress_seen)), 0);
  EXPECT_EQ(effective(a), fn(&progress_seen));
  EXPECT_EQ(effective(b), nullptr);
  EXPECT_EQ(qzd::set_image_service(a, 3636, fn(&progress_other)), 0);  // no pair: replaced
  EXPECT_EQ(effective(a), fn(&progress_other));
  // The template's serves images without their own; a cleared image slot
  // uses none.
  ASSERT_EQ(qzd::set_default_service(3636, fn(&progress_seen)), 0);
  EXPECT_EQ(qzd::set_default_service(3636, fn(&progress_other)), 0);
  EXPECT_EQ(effective(b), fn(&progress_other));
  // Clearing is not the same as never setting: `a` now uses no progress service, although the
  // template still has one that `b` uses.
  EXPECT_EQ(qzd::clear_image_service(a, 3636), 0);
  EXPECT_EQ(effective(a), nullptr);
  EXPECT_EQ(qzd::clear_default_service(3636), 0);
  EXPECT_EQ(effective(b), nullptr);
  // Numbers and handles.
  struct Case {
    Handle h;
    int number;
    int want;
  };
  // 3599 and 3637 are outside the service numbers. 3610 is refused because a single image cannot
  // have its own service there, and handle 0 does not reach the template through the image calls.
  const Case cases[] = {{a, 3637, 10001}, {a, 3610, 10001}, {a, 3599, 10001}, {0, 3636, 11009}};
  for (const Case& c : cases) {
    EXPECT_EQ(qzd::set_image_service(c.h, c.number, fn(&progress_seen)), c.want) << c.number;
    EXPECT_EQ(qzd::clear_image_service(c.h, c.number), c.want) << c.number;
  }
  EXPECT_EQ(qzd::set_default_service(3637, fn(&progress_seen)), 10001);
  EXPECT_EQ(qzd::clear_default_service(3637), 10001);
  EXPECT_EQ(qzd::set_image_service(a, 3636, nullptr), 10007);
  // Clearing one form of a pair leaves the other.
  ASSERT_EQ(qzd::set_image_service(a, 3634, fn(&progress_seen)), 0);
  EXPECT_EQ(qzd::clear_image_service(a, 3635), 0);
  {
    // The block ends the lock before the image is freed below.
    qzd::Context cx = qzd::begin_call();
    qzd::ImageLock lock(cx, a);
    EXPECT_EQ(cx.slots[(3634 - qzd::kServiceFirst) / 2].standard, fn(&progress_seen));
  }
  EXPECT_EQ(qzd::free_image(a), 0);
  EXPECT_EQ(qzd::clear_image_service(a, 3636), 11009);  // stale
  EXPECT_EQ(qzd::free_image(b), 0);
}

TEST_F(DisplayFrame, ServiceFormsAndTheirOrder) {
  auto fn = [](auto f) { return reinterpret_cast<qzd::ServiceFn>(f); };
  ASSERT_EQ(qzd::set_default_service(qzd::kSvcAlloc, fn(&counting_alloc)), 0);
  // One form of the pair is already set, so the other is refused with 11094. The standard form has
  // to be cleared before the extended one can be installed.
  EXPECT_EQ(qzd::set_default_service(qzd::kSvcAlloc + 1, fn(&counting_ext_alloc)), 11094);
  Handle h = 1;
  EXPECT_EQ(qzd::create_image(3500, 0, 0, &h, nullptr), 10003);  // tried twice
  EXPECT_EQ(g_std_allocs, 2);
  ASSERT_EQ(qzd::clear_default_service(qzd::kSvcAlloc), 0);
  ASSERT_EQ(qzd::set_default_service(qzd::kSvcAlloc + 1, fn(&counting_ext_alloc)), 0);
  // Unlike 10003, which is tried a second time, a service's own code ends the creation at once, so
  // the extended service is called only once.
  EXPECT_EQ(qzd::create_image(3500, 0, 0, &h, nullptr), 4242);  // a service's code is passed on
  EXPECT_EQ(g_ext_allocs, 1);
  ASSERT_EQ(qzd::clear_default_service(qzd::kSvcAlloc + 1), 0);
  EXPECT_EQ(qzd::set_default_service(3599, fn(&counting_alloc)), 10001);
  EXPECT_EQ(qzd::set_default_service(3637, fn(&counting_alloc)), 10001);
  EXPECT_EQ(qzd::clear_default_service(3700), 10001);
  EXPECT_EQ(qzd::set_default_service(3604, nullptr), 10007);
  // Per-image slots: the memory sets are not among them.
  h = make();
  EXPECT_EQ(qzd::set_image_service(h, 3605, fn(&counting_ext_alloc)), 0);
  EXPECT_EQ(qzd::set_image_service(h, 3604, fn(&counting_alloc)), 11094);
  EXPECT_EQ(qzd::set_image_service(h, 3610, fn(&counting_alloc)), 10001);
  EXPECT_EQ(qzd::set_image_service(h, 3636, fn(&counting_alloc)), 0);
  // The other form of this pair, 3605, is set, yet the null function is reported first: 10007 and
  // not 11094.
  EXPECT_EQ(qzd::set_image_service(h, 3604, nullptr), 10007);
  EXPECT_EQ(qzd::set_image_service(0, 3604, fn(&counting_alloc)), 11009);
  EXPECT_EQ(qzd::free_image(h), 0);
}

class DisplayFiles : public DisplayFrame {
 protected:
  void SetUp() override {
    // The base class must take its block count before the test does anything, and TearDown removes
    // the file before the base compares that count.
    DisplayFrame::SetUp();
    // The process number keeps test programs that run at the same time from writing to each
    // other's file.
    path_ = ::testing::TempDir() + "qzd_files_" + std::to_string(::getpid()) + ".bin";
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The byte at offset n is n % 251, so a test can check data from its offset alone. 65536 is
    // not a multiple of 251, so data taken from the wrong 64 KB piece does not match.
    for (int i = 0; i < 200000; ++i) std::fputc(i % 251, f);
    std::fclose(f);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    DisplayFrame::TearDown();
  }
  std::string path_;
};

TEST_F(DisplayFiles, ReadsAtOffsetsAcrossPiecesAndPastTheEnd) {
  qzd::Context cx = qzd::begin_call();
  void* f = nullptr;
  ASSERT_EQ(qzd::file_open(cx, path_.c_str(), 0, &f), 0);
  int64_t size = 0;
  ASSERT_EQ(qzd::file_size(cx, f, &size), 0);
  EXPECT_EQ(size, 200000);
  std::vector<uint8_t> buf(150000);
  uint32_t got = 0;
  ASSERT_EQ(qzd::file_read_at(cx, f, 1000, buf.data(), 150000, &got), 0);  // three pieces
  EXPECT_EQ(got, 150000u);
  for (uint32_t i = 0; i < got; i += 977) ASSERT_EQ(buf[i], (1000 + i) % 251) << i;
  // Only 10 bytes remain at 199990. file_read_at counts a short read as success and reports the
  // 10, while file_read_exact turns the same read into 10013.
  ASSERT_EQ(qzd::file_read_at(cx, f, 199990, buf.data(), 100, &got), 0);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(qzd::file_read_exact(cx, f, 199990, buf.data(), 100), 10013);
  EXPECT_EQ(qzd::file_read_exact(cx, f, 0, buf.data(), 100), 0);
  // Starting beyond the end is no error either: the call succeeds with 0 bytes. Only a negative
  // offset is refused.
  ASSERT_EQ(qzd::file_read_at(cx, f, 300000, buf.data(), 10, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(qzd::file_read_at(cx, f, -1, buf.data(), 10, &got), 10011);
  // The window refills from the next unread byte and stops at the end.
  std::vector<uint8_t> wbuf(65536);
  qzd::ReadWindow w;
  w.file = f;
  w.buffer = wbuf.data();
  w.capacity = 65536;
  w.file_size = size;
  w.consumed = 0;
  int fills = 0;
  int64_t total = 0;
  // Marking all held bytes as consumed makes the next refill start right behind them. The 200000
  // bytes take three full windows of 65536, 196608 in all, and a fourth of 3392.
  while (qzd::refill_window(cx, w) == 0) {
    // position is the file offset of the window's first byte, so the pattern shows whether the
    // buffer and the offset still agree after a refill.
    ASSERT_EQ(w.buffer[0], w.position % 251);
    total += w.held;
    w.consumed = w.held;
    ++fills;
  }
  EXPECT_EQ(fills, 4);
  EXPECT_EQ(total, 200000);
  // A used-up file keeps giving 10013, so a reader's loop cannot go on with an empty window.
  EXPECT_EQ(qzd::refill_window(cx, w), 10013);
  EXPECT_EQ(qzd::file_close(cx, f), 0);
  EXPECT_EQ(qzd::file_open(cx, "/no/such/dir/file", 0, &f), 10009);
  EXPECT_EQ(qzd::file_open(cx, path_.c_str(), 6302, &f), 10002);
  // Only a regular file opens: a pipe without a writer does not hold the
  // open up, a device that never ends and a directory are refused.
  const std::string pipe = path_ + ".pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(qzd::file_open(cx, pipe.c_str(), 0, &f), 10009);
  std::remove(pipe.c_str());
  EXPECT_EQ(qzd::file_open(cx, "/dev/zero", 0, &f), 10009);
  EXPECT_EQ(qzd::file_open(cx, testing::TempDir().c_str(), 0, &f), 10009);
}

// A stream whose first 5,000 bytes read and whose later ones fail, as on
// a bad disk.
struct FailingDisk {
  // The stream's own position, moved by both reading and seeking.
  off64_t at = 0;
};
ssize_t failing_read(void* cookie, char* buffer, size_t size) {
  auto* disk = static_cast<FailingDisk*>(cookie);
  if (disk->at >= 5000) {
    errno = EIO;
    return -1;
  }
  // Cuts a request that crosses offset 5000 down to the bytes before it, so the failure shows up
  // only on the next read. This is what makes a read fail part way.
  const size_t n = std::min<size_t>(size, static_cast<size_t>(5000 - disk->at));
  for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((disk->at + static_cast<off64_t>(i)) % 251);
  disk->at += static_cast<off64_t>(n);
  return static_cast<ssize_t>(n);
}
// Only absolute seeks are supported. The new position then equals the given offset, so *offset
// already holds what the stream expects to get back.
int failing_seek(void* cookie, off64_t* offset, int whence) {
  if (whence != SEEK_SET) return -1;
  static_cast<FailingDisk*>(cookie)->at = *offset;
  return 0;
}

TEST_F(DisplayFiles, AReadThatFailsPartWayIsAReadErrorNotTheEnd) {
  qzd::Context cx = qzd::begin_call();
  FailingDisk disk;
  // There is no write and no close function: the stream is only read, and `disk` is a local
  // variable with nothing to release.
  cookie_io_functions_t io{failing_read, nullptr, failing_seek, nullptr};
  std::FILE* f = fopencookie(&disk, "rb", io);
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> buf(20000);
  uint32_t got = 0;
  // Bytes came before the failure: still the read error, not a short file.
  EXPECT_EQ(qzd::file_read_at(cx, f, 1000, buf.data(), 20000, &got), 10012);
  // At most 5000 - 1000 = 4000 bytes exist before the failure. The count may be lower, since
  // buffered bytes can be lost when the read fails.
  EXPECT_LE(got, 4000u);
  // Ten good bytes come first, from 4990 to 4999, yet the result is the read error 10012 and not
  // 10013, which means the file ended early.
  EXPECT_EQ(qzd::file_read_exact(cx, f, 4990, buf.data(), 100), 10012);
  EXPECT_EQ(qzd::file_read_at(cx, f, 5000, buf.data(), 10, &got), 10012);
  EXPECT_EQ(got, 0u);
  // Reads within the bytes it gives succeed.
  ASSERT_EQ(qzd::file_read_at(cx, f, 100, buf.data(), 3000, &got), 0);
  EXPECT_EQ(got, 3000u);
  EXPECT_EQ(buf[2999], (100 + 2999) % 251);
  std::fclose(f);
}

TEST_F(DisplayFiles, ImageFileOpensByNameAndClosesWithTheImage) {
  Handle h = make();
  qzd::Context cx = qzd::begin_call();
  {
    qzd::ImageLock lock(cx, h);
    ASSERT_EQ(lock.code(), 0);
    // No file name has been set yet, so there is nothing to open and the call gives 11011.
    EXPECT_EQ(qzd::open_image_file(cx, *lock), 11011);
  }
  ASSERT_EQ(qzd::set_text_parameter(h, 2002, path_.data(), static_cast<uint32_t>(path_.size())), 0);
  {
    qzd::ImageLock lock(cx, h);
    ASSERT_EQ(lock.code(), 0);
    ASSERT_EQ(qzd::open_image_file(cx, *lock), 0);
    EXPECT_TRUE(lock->file_open);
    ASSERT_EQ(qzd::open_image_file(cx, *lock), 0);  // already open
  }
  // Close after each call: the next unlock closes it.
  ASSERT_EQ(qzd::set_parameter(h, 2039, 5701), 0);
  {
    qzd::ImageLock lock(cx, h);
    ASSERT_EQ(lock.code(), 0);
    EXPECT_FALSE(lock->file_open);
  }
  EXPECT_EQ(qzd::free_image(h), 0);
}

}  // namespace
