// The fixed-point affine transform: composition, the elementary transforms,
// the plausibility test and the alignment record, against a literal 32-bit
// model, an exact model of the same arithmetic and the exact composition of
// the two maps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/base/tb_exception.h"
#include "lib/image/model/affine_transform.h"

namespace qz::test {
namespace {

// Checks a 20.12 fixed-point affine transform, where 4096 stands for 1, and the floating-point
// record derived from it. Tables of hand-worked cases pin the rounding, limits and failures.
// Seeded random transforms are then run through the real methods and through the reference models
// here: one in 32-bit steps, one in 128-bit steps and one as an exact matrix product. The 32-bit
// model yields nothing when a step overflows and the 128-bit one when a result does not fit its
// field, so the latter also predicts when compose must raise. Several loops count the cases they
// reach, so a test cannot pass by comparing almost nothing.
__extension__ typedef __int128 Int128;

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// The seven fields fill 28 bytes without padding, so a new field or a wider type stops the build
// here.
static_assert(sizeof(AffineTransform) == 7 * sizeof(int32_t));
static_assert(offsetof(AffineTransform, tx) == 0 && offsetof(AffineTransform, ty) == 4 &&
              offsetof(AffineTransform, sx) == 8 && offsetof(AffineTransform, sy) == 12 &&
              offsetof(AffineTransform, kx) == 16 && offsetof(AffineTransform, ky) == 20 &&
              offsetof(AffineTransform, count) == 24);

// Arguments follow the field order in memory, scales before cross terms. The tables below rely on
// that order, and swapping two arguments would still compile because all are int32_t.
AffineTransform make(int32_t tx, int32_t ty, int32_t sx, int32_t sy, int32_t kx, int32_t ky,
                     int32_t count = 0) {
  AffineTransform t;
  t.tx = tx;
  t.ty = ty;
  t.sx = sx;
  t.sy = sy;
  t.kx = kx;
  t.ky = ky;
  t.count = count;
  return t;
}

// The fields in their order, which gtest prints on a mismatch.
std::array<int32_t, 7> fields(const AffineTransform& t) {
  return {t.tx, t.ty, t.sx, t.sy, t.kx, t.ky, t.count};
}

std::string text(const AffineTransform& t) {
  std::string s = "tx ty sx sy kx ky count:";
  for (int32_t v : fields(t)) s += " " + std::to_string(v);
  return s;
}

// Runs f and returns the code it raised, 0 when it raised nothing.
int32_t raised_code(const std::function<void()>& f) {
  // Catching TbException alone lets an exception of another type escape and fail the test instead
  // of being reported as a code.
  try {
    f();
  } catch (const TbException& e) {
    return e.code();
  }
  return 0;
}

// ---- Reference models -------------------------------------------------

// The composition done literally in 32-bit integers; nothing when any step
// overflows 32 bits.
std::optional<AffineTransform> compose_in_32_bits(const AffineTransform& t,
                                                  const AffineTransform& a) {
  // The flag gathers overflow from all steps. The builtins store the wrapped result and report the
  // overflow, so the computation can run to its end and be discarded once at the bottom.
  bool overflow = false;
  auto mul = [&](int32_t x, int32_t y) {
    int32_t r;
    overflow |= __builtin_mul_overflow(x, y, &r);
    return r;
  };
  auto add = [&](int32_t x, int32_t y) {
    int32_t r;
    overflow |= __builtin_add_overflow(x, y, &r);
    return r;
  };
  auto sub = [&](int32_t x, int32_t y) {
    int32_t r;
    overflow |= __builtin_sub_overflow(x, y, &r);
    return r;
  };
  // Divides by 64, rounding halves away from zero. 96 gives 128 / 64 = 2 and -96 gives -(128 / 64)
  // = -2, while 95 gives 127 / 64 = 1. Adding 32 to a negative value as well would turn -96 into
  // -1.
  auto round = [&](int32_t v) { return v >= 0 ? add(v, 32) / 64 : -(sub(32, v) / 64); };
  AffineTransform r;
  // Two factors of 4096 leave a product scaled by 2^24. Cutting by 64 and then rounding by 64
  // brings it back to 2^12: 4096 x 4096 / 64 = 262144, which rounds to 4096. The two steps cannot
  // be merged, since the first truncates and the second rounds.
  r.sx = round(add(mul(t.sx, a.sx), mul(t.ky, a.kx)) / 64);
  r.kx = round(add(mul(t.kx, a.sx), mul(t.sy, a.kx)) / 64);
  r.ky = round(add(mul(t.sx, a.ky), mul(t.ky, a.sy)) / 64);
  r.sy = round(add(mul(t.kx, a.ky), mul(t.sy, a.sy)) / 64);
  // Only the part of the scale that differs from 1 is multiplied. The whole translation is added
  // afterwards, times 64 to match the product already cut by 64. With t.tx = 1 and a.sx = 6144
  // this is 2048 / 64 + 64 = 96, which rounds to 2.
  r.tx = round(add(add(mul(sub(a.sx, 4096), t.tx), mul(a.kx, t.ty)) / 64, mul(add(a.tx, t.tx), 64)));
  r.ty = round(add(add(mul(sub(a.sy, 4096), t.ty), mul(a.ky, t.tx)) / 64, mul(add(a.ty, t.ty), 64)));
  r.count = add(t.count, a.count);
  if (overflow) return std::nullopt;
  return r;
}

// The same arithmetic in 128 bits, where nothing overflows; nothing when a
// result does not fit its 32-bit field.
std::optional<AffineTransform> compose_in_128_bits(const AffineTransform& t,
                                                   const AffineTransform& a) {
  auto round = [](Int128 v) { return v >= 0 ? (v + 32) / 64 : -((32 - v) / 64); };
  // The results stand in the argument order of make, not in the order the 32-bit model computes
  // them, because they are passed on by index below. Widening one operand of each product is
  // enough to carry the product out in 128 bits.
  const std::array<Int128, 7> wide = {
      round((Int128{a.sx - Int128{4096}} * t.tx + Int128{a.kx} * t.ty) / 64 +
            (Int128{a.tx} + t.tx) * 64),
      round((Int128{a.sy - Int128{4096}} * t.ty + Int128{a.ky} * t.tx) / 64 +
            (Int128{a.ty} + t.ty) * 64),
      round((Int128{t.sx} * a.sx + Int128{t.ky} * a.kx) / 64),
      round((Int128{t.kx} * a.ky + Int128{t.sy} * a.sy) / 64),
      round((Int128{t.kx} * a.sx + Int128{t.sy} * a.kx) / 64),
      round((Int128{t.sx} * a.ky + Int128{t.ky} * a.sy) / 64),
      Int128{t.count} + a.count,
  };
  // The range is tested before the casts, which would otherwise silently drop the high bits. The
  // count is held to the same limits as the other fields.
  for (Int128 v : wide) {
    if (v < kMin32 || v > kMax32) return std::nullopt;
  }
  return make(static_cast<int32_t>(wide[0]), static_cast<int32_t>(wide[1]),
              static_cast<int32_t>(wide[2]), static_cast<int32_t>(wide[3]),
              static_cast<int32_t>(wide[4]), static_cast<int32_t>(wide[5]),
              static_cast<int32_t>(wide[6]));
}

// A transform as an exact homogeneous matrix times 4096:
//   [sx kx 4096 tx; ky sy 4096 ty; 0 0 4096].
using Matrix = std::array<std::array<Int128, 3>, 3>;

Matrix matrix_of(const AffineTransform& t) {
  // The linear entries already carry the factor 4096, but tx and ty are whole units, so they are
  // multiplied by it to give all entries one scale.
  return Matrix{{{t.sx, t.kx, Int128{t.tx} * 4096}, {t.ky, t.sy, Int128{t.ty} * 4096}, {0, 0, 4096}}};
}

// The right-hand matrix acts first, so "t, then a" is product(a, t). The result carries the factor
// 4096 twice.
Matrix product(const Matrix& p, const Matrix& q) {
  Matrix r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) r[i][j] += p[i][k] * q[k][j];
    }
  }
  return r;
}

// |value - exact / unit| < 1/2 + 1/64: the cut to 1/64, then the rounding.
bool within_rounding(int32_t value, Int128 exact, Int128 unit) {
  // Both sides are multiplied out, so no division blurs the check: for unit 4096 the difference
  // must stay below 2112. Scaling 2 by 3056/4096 gives 2 where the exact value is 1.4922; that
  // error of 32.5/64 is within the limit of 33/64, though beyond one half.
  Int128 diff = Int128{value} * unit - exact;
  if (diff < 0) diff = -diff;
  return diff * 64 < unit * 33;
}

// ---- Random transforms ------------------------------------------------

int32_t uniform(std::mt19937& rng, int32_t lo, int32_t hi) {
  // Both bounds are included. The generator is passed by reference, so each draw advances the
  // sequence and an added draw changes all later cases of that test.
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// Scales and cross terms near 1 and 0 with small translations: 32 bits hold
// every step.
AffineTransform near_unit(std::mt19937& rng) {
  // The largest scale sum is 8192 x 8192 + 512 x 512, about 67 million, and the largest
  // translation product is 4096 x 3000, about 12 million, both far below 2^31.
  return make(uniform(rng, -3000, 3000), uniform(rng, -3000, 3000), uniform(rng, 2048, 8192),
              uniform(rng, 2048, 8192), uniform(rng, -512, 512), uniform(rng, -512, 512),
              uniform(rng, 0, 1000));
}

// Anything the plausibility test accepts, with page-sized translations.
AffineTransform plausible(std::mt19937& rng) {
  // The ranges are the exact limits that the plausibility test below checks. Two such scales can
  // multiply to 204800 x 204800, about 4.2 x 10^10, which needs more than 32 bits, though the
  // scaled-back 10240000 fits its field.
  return make(uniform(rng, -20000, 20000), uniform(rng, -20000, 20000), uniform(rng, 81, 204800),
              uniform(rng, 81, 204800), uniform(rng, -2048, 2048), uniform(rng, -2048, 2048),
              uniform(rng, 0, 1000));
}

// Any field values, often the extremes.
AffineTransform any_fields(std::mt19937& rng) {
  // Beside the ends of the 32-bit range, the list holds values at or next to 0, 1.0 and the scale
  // limit, which uniform draws over 2^32 values would hardly ever hit.
  static const int32_t kEdges[] = {kMin32, kMin32 + 1, -204800, -4097, -4096, -1, 0,
                                   1,      4095,       4096,    204800, kMax32 - 1, kMax32};
  auto field = [&] {
    // One field in three comes from the edge list, so a transform often mixes extreme and ordinary
    // values.
    if (uniform(rng, 0, 2) == 0) {
      return kEdges[uniform(rng, 0, static_cast<int32_t>(std::size(kEdges)) - 1)];
    }
    return uniform(rng, kMin32, kMax32);
  };
  // Separate declarators are evaluated from left to right, which function arguments are not, so
  // the draws reach the fields in a fixed order.
  const int32_t tx = field(), ty = field(), sx = field(), sy = field(), kx = field(),
                ky = field(), count = field();
  return make(tx, ty, sx, sy, kx, ky, count);
}

AffineTransform random_transform(std::mt19937& rng) {
  // The four kinds are equally likely, so a test sees results that fit as well as ones that must
  // raise.
  switch (uniform(rng, 0, 3)) {
    case 0: return near_unit(rng);
    case 1: return plausible(rng);
    case 2: return any_fields(rng);
    default: {
      // Plausible linear part with any translation.
      AffineTransform t = plausible(rng);
      // A whole transform is drawn to keep one field of it, which gives the translations the same
      // share of edge values.
      t.tx = any_fields(rng).tx;
      t.ty = any_fields(rng).ty;
      return t;
    }
  }
}

// ---- Construction and the cases of composition ------------------------

TEST(AffineTransformTest, StartsAndResetsAsTheIdentity) {
  const AffineTransform identity;
  EXPECT_EQ(fields(identity), (std::array<int32_t, 7>{0, 0, 4096, 4096, 0, 0, 0}));
  // Each value differs from its identity value, so a field that reset forgot would show.
  AffineTransform t = make(7, -8, 9, 10, 11, 12, 13);
  t.reset();
  EXPECT_EQ(t, identity);
}

TEST(AffineTransformTest, ComposesTheCasesOfTheTable) {
  struct Case {
    const char* what;
    // Each build starts from the identity, and each call in it acts after those before it. That is
    // why swapping translate and scale changes the expected translation.
    std::function<void(AffineTransform&)> build;
    AffineTransform expected;
  };
  const std::vector<Case> cases = {
      {"translate (5, -3)", [](AffineTransform& t) { t.translate(5, -3); },
       make(5, -3, 4096, 4096, 0, 0)},
      {"scale then translate: the translation is not scaled",
       [](AffineTransform& t) {
         t.scale(8192, 4096);
         t.translate(10, 0);
       },
       make(10, 0, 8192, 4096, 0, 0)},
      {"translate then scale: the translation is scaled",
       [](AffineTransform& t) {
         t.translate(10, 0);
         t.scale(8192, 4096);
       },
       make(20, 0, 8192, 4096, 0, 0)},
      {"shear on the identity", [](AffineTransform& t) { t.shear(100, -200); },
       make(0, 0, 4096, 4096, 100, -200)},
      {"translate then shear: y gains half of x",
       [](AffineTransform& t) {
         t.translate(10, 0);
         // The second argument is the y row's share of x: 2048/4096 x 10 = 5.
         t.shear(0, 2048);
       },
       make(10, 5, 4096, 4096, 0, 2048)},
      {"shear then scale: the cross terms follow the scales",
       [](AffineTransform& t) {
         t.shear(1024, -1024);
         // Scaling after a shear multiplies whole rows: kx follows the x scale, 1024 x 2 = 2048,
         // and ky the y scale, -1024 / 2 = -512.
         t.scale(8192, 2048);
       },
       make(0, 0, 8192, 2048, 2048, -512)},
      {"two scales of 204800 (beyond 32-bit products)",
       [](AffineTransform& t) {
         t.scale(204800, 204800);
         // 204800 x 204800 / 4096 = 10240000, so the result fits its field although the product
         // does not fit 32 bits.
         t.scale(204800, 204800);
       },
       make(0, 0, 10240000, 10240000, 0, 0)},
      {"a large translation scaled by 50 (beyond 32-bit products)",
       [](AffineTransform& t) {
         t.translate(20000, -20000);
         t.scale(204800, 204800);
       },
       make(1000000, -1000000, 204800, 204800, 0, 0)},
      {"1.5 rounds half away from zero",
       [](AffineTransform& t) {
         t.translate(1, 0);
         t.scale(6144, 4096);
       },
       make(2, 0, 6144, 4096, 0, 0)},
      {"-1.5 rounds half away from zero",
       [](AffineTransform& t) {
         t.translate(-1, 0);
         t.scale(6144, 4096);
       },
       make(-2, 0, 6144, 4096, 0, 0)},
      {"the scaled part is cut toward zero before the shift is added: 2 x 3056/4096 gives 2",
       [](AffineTransform& t) {
         t.translate(2, 0);
         // (3056 - 4096) x 2 = -2080, and / 64 cuts -32.5 to -32. Adding 128 gives 96, which
         // rounds to 2. Rounding the exact 1.492 directly, or cutting downward to -33, would give
         // 1.
         t.scale(3056, 4096);
       },
       make(2, 0, 3056, 4096, 0, 0)},
      {"1/4096 squared rounds to 0",
       [](AffineTransform& t) {
         t.scale(1, 1);
         t.scale(1, 1);
       },
       make(0, 0, 0, 0, 0, 0)},
      {"0.5 and -0.5 round away from zero",
       [](AffineTransform& t) {
         t.scale(2048, -2048);
         // 2048 x 1 / 64 = 32 is exactly half of 64, so it rounds up to 1, and its negative to -1.
         t.scale(1, 1);
       },
       make(0, 0, 1, -1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AffineTransform t;
    c.build(t);
    EXPECT_EQ(fields(t), fields(c.expected));
  }
}

TEST(AffineTransformTest, TheIdentityOnEitherSideChangesNothing) {
  std::mt19937 rng(115);
  const AffineTransform identity;
  // Multiplying by 4096 and dividing by 64 twice leaves no remainder, so even extreme fields must
  // come back unchanged. An implementation with 32-bit products would fail here.
  for (int i = 0; i < 20000; ++i) {
    const AffineTransform t = random_transform(rng);
    SCOPED_TRACE(text(t));
    AffineTransform after = t;
    after.compose(identity);
    EXPECT_EQ(after, t);
    // Composition depends on order, so the identity is tried as the first map too; there the
    // translation comes wholly from the argument.
    AffineTransform before;
    before.compose(t);
    EXPECT_EQ(before, t);
  }
}

TEST(AffineTransformTest, CountAddsUpAndTheElementaryTransformsAddNothing) {
  AffineTransform t = make(0, 0, 4096, 4096, 0, 0, 3);
  t.compose(make(1, 1, 4096, 4096, 0, 0, 4));
  EXPECT_EQ(t.count, 7);
  t.translate(1, 2);
  t.shear(3, 4);
  t.scale(5000, 6000);
  EXPECT_EQ(t.count, 7);
  // The count is a plain signed sum with no floor at zero: 7 - 10 = -3.
  t.compose(make(0, 0, 4096, 4096, 0, 0, -10));
  EXPECT_EQ(t.count, -3);
}

TEST(AffineTransformTest, ComposesWithItself) {
  std::mt19937 rng(3115);
  for (int i = 0; i < 2000; ++i) {
    const AffineTransform t = plausible(rng);
    AffineTransform copy_first = t;
    const AffineTransform other = t;
    copy_first.compose(other);
    AffineTransform aliased = t;
    // Here the argument is the object being changed. If compose stored a field before it had read
    // all its inputs, later fields would use the new value and differ from the result with a
    // separate copy.
    aliased.compose(aliased);
    EXPECT_EQ(aliased, copy_first) << text(t);
  }
}

// A result that does not fit its field raises 4103 and changes nothing.
TEST(AffineTransformTest, AResultBeyond32BitsRaisesAndLeavesTheTransform) {
  // In each row, t composed with a must raise. The scale row gives 204800 x 204800000 / 4096,
  // about 10^10. The extreme row adds 2^62 to 2^62, which is 2^63, one more than int64_t holds.
  // The scaled translation is -100000 x 50000 = -5 x 10^9.
  struct Case {
    const char* what;
    AffineTransform t;
    AffineTransform a;
  };
  const std::vector<Case> cases = {
      {"scale overflows", make(0, 0, 204800, 4096, 0, 0), make(0, 0, 204800 * 1000, 4096, 0, 0)},
      {"extreme scales: the 64-bit sum itself overflows",
       make(0, 0, kMin32, 4096, 0, kMin32), make(0, 0, kMin32, 4096, kMin32, 0)},
      {"extreme translation and scale", make(kMin32, kMin32, 4096, 4096, 0, 0),
       make(0, 0, kMin32, 4096, kMin32, 0)},
      {"translations add up beyond 32 bits", make(kMax32, 0, 4096, 4096, 0, 0),
       make(1, 0, 4096, 4096, 0, 0)},
      {"the count adds up beyond 32 bits", make(0, 0, 4096, 4096, 0, 0, kMax32),
       make(0, 0, 4096, 4096, 0, 0, 1)},
      {"scaled translation", make(-100000, 0, 4096, 4096, 0, 0),
       make(0, 0, 204800 * 1000, 4096, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AffineTransform t = c.t;
    EXPECT_EQ(raised_code([&] { t.compose(c.a); }), kTransformOutOfRange);
    // The whole transform is compared, not just the field that overflowed: all results must be
    // checked before the first is stored.
    EXPECT_EQ(t, c.t);
  }
  AffineTransform t = make(kMax32, 0, 4096, 4096, 0, 0);
  // The literal pins the number behind kTransformOutOfRange, and the call shows that the
  // elementary transforms keep the same rule as compose.
  EXPECT_EQ(raised_code([&] { t.translate(1, 0); }), 4103);
  EXPECT_EQ(t.tx, kMax32);
  t = make(0, 0, 204800, 204800, 0, 0);
  EXPECT_EQ(raised_code([&] { t.scale(kMax32, 4096); }), 4103);
  EXPECT_EQ(t.sx, 204800);
}

// ---- Composition against the models -----------------------------------

TEST(AffineTransformTest, AgreesWithThirtyTwoBitArithmeticWhereThatSuffices) {
  std::mt19937 rng(204800);
  int compared = 0;
  int beyond_32_bits = 0;
  for (int i = 0; i < 200000; ++i) {
    // Only two plausible operands together can leave 32 bits. A mixed pair peaks at 204800 x 8192
    // + 2048 x 512 = 1678770176, still below 2^31.
    const AffineTransform t = uniform(rng, 0, 1) ? near_unit(rng) : plausible(rng);
    const AffineTransform a = uniform(rng, 0, 1) ? near_unit(rng) : plausible(rng);
    AffineTransform r = t;
    r.compose(a);
    if (const std::optional<AffineTransform> narrow = compose_in_32_bits(t, a)) {
      ++compared;
      ASSERT_EQ(fields(r), fields(*narrow)) << text(t) << " then " << text(a);
    } else {
      // Plausible transforms stay within 32-bit fields once products are
      // taken in 64 bits.
      ++beyond_32_bits;
      const std::optional<AffineTransform> wide = compose_in_128_bits(t, a);
      ASSERT_TRUE(wide.has_value()) << text(t) << " then " << text(a);
      ASSERT_EQ(fields(r), fields(*wide)) << text(t) << " then " << text(a);
    }
  }
  // Both branches must be well used, or the agreement would say little about one of them.
  EXPECT_GT(compared, 50000);
  EXPECT_GT(beyond_32_bits, 10000);
}

TEST(AffineTransformTest, MatchesTheExactModelOverAllFieldValues) {
  std::mt19937 rng(4339);
  int raised = 0;
  for (int i = 0; i < 200000; ++i) {
    const AffineTransform t = random_transform(rng);
    const AffineTransform a = random_transform(rng);
    const std::optional<AffineTransform> expected = compose_in_128_bits(t, a);
    AffineTransform r = t;
    // The model decides beforehand whether this call must raise, so a needless exception fails the
    // test just as a missing one does.
    const int32_t code = raised_code([&] { r.compose(a); });
    if (expected) {
      ASSERT_EQ(code, 0) << text(t) << " then " << text(a);
      ASSERT_EQ(fields(r), fields(*expected)) << text(t) << " then " << text(a);
    } else {
      ++raised;
      ASSERT_EQ(code, kTransformOutOfRange) << text(t) << " then " << text(a);
      ASSERT_EQ(r, t);
    }
  }
  EXPECT_GT(raised, 1000);
}

// The result is the map "t, then a" to within the rounding of each field.
TEST(AffineTransformTest, IsTheExactCompositionOfTheTwoMapsWithinRounding) {
  std::mt19937 rng(64);
  const Int128 unit = 4096;
  for (int i = 0; i < 200000; ++i) {
    const AffineTransform t = random_transform(rng);
    const AffineTransform a = random_transform(rng);
    AffineTransform r = t;
    // A transform that raised holds no composite to measure; the test above covers when that may
    // happen.
    if (raised_code([&] { r.compose(a); }) != 0) continue;
    // Exact composite times 4096 squared.
    const Matrix m = product(matrix_of(a), matrix_of(t));
    SCOPED_TRACE(text(t) + " then " + text(a));
    ASSERT_TRUE(within_rounding(r.sx, m[0][0], unit));
    ASSERT_TRUE(within_rounding(r.kx, m[0][1], unit));
    ASSERT_TRUE(within_rounding(r.ky, m[1][0], unit));
    ASSERT_TRUE(within_rounding(r.sy, m[1][1], unit));
    // The translation column carries 4096 twice while r.tx is in whole units, hence the squared
    // unit. The linear fields keep one factor of 4096 themselves and need only one.
    ASSERT_TRUE(within_rounding(r.tx, m[0][2], unit * unit));
    ASSERT_TRUE(within_rounding(r.ty, m[1][2], unit * unit));
    // The sum is formed in 64 bits so that the expected value cannot overflow.
    ASSERT_EQ(r.count, int64_t{t.count} + a.count);
  }
}

// ---- Plausibility ------------------------------------------------------

TEST(AffineTransformTest, PlausibleScalesAndCrossTerms) {
  // The member pointer lets one table change a single field of an identity, so that field alone
  // decides the answer.
  struct Case {
    int32_t AffineTransform::*field;
    int32_t value;
    int expected;
  };
  // Scales pass from 81 up to 204800, which is 50 times 4096, and cross terms up to 2048, one
  // half, either way. The kMin32 row matters because its absolute value does not fit 32 bits.
  // Translations and the count are not judged.
  const std::vector<Case> cases = {
      {&AffineTransform::sx, 80, 1},      {&AffineTransform::sx, 81, 0},
      {&AffineTransform::sx, 204800, 0},  {&AffineTransform::sx, 204801, 1},
      {&AffineTransform::sx, -4096, 1},   {&AffineTransform::sx, 0, 1},
      {&AffineTransform::sy, 80, 1},      {&AffineTransform::sy, 81, 0},
      {&AffineTransform::sy, 204800, 0},  {&AffineTransform::sy, 204801, 1},
      {&AffineTransform::kx, 2048, 0},    {&AffineTransform::kx, 2049, 1},
      {&AffineTransform::kx, -2048, 0},   {&AffineTransform::kx, -2049, 1},
      {&AffineTransform::ky, 2048, 0},    {&AffineTransform::ky, 2049, 1},
      {&AffineTransform::ky, -2048, 0},   {&AffineTransform::ky, -2049, 1},
      {&AffineTransform::kx, kMin32, 1},  {&AffineTransform::sy, kMax32, 1},
      {&AffineTransform::tx, kMax32, 0},  {&AffineTransform::ty, kMin32, 0},
      {&AffineTransform::count, -1, 0},
  };
  for (const Case& c : cases) {
    AffineTransform t;
    t.*c.field = c.value;
    EXPECT_EQ(t.is_implausible(), c.expected) << text(t);
  }
  AffineTransform squared;
  squared.scale(204800, 204800);
  EXPECT_EQ(squared.is_implausible(), 0);
  // The second scaling succeeds without raising, since 10240000 fits its field: plausibility is a
  // separate and tighter limit than the 32-bit range.
  squared.scale(204800, 204800);
  EXPECT_EQ(squared.is_implausible(), 1) << "2500 times is not plausible";
}

// ---- The alignment record ----------------------------------------------

TEST(AffineTransformTest, FillsTheRecordOfTheCasesOfTheTable) {
  struct Case {
    const char* what;
    AffineTransform t;
    AlignTransform expected;
  };
  // The record's b values are the scales, its a values the cross terms divided by the other row's
  // scale, and its c values the offset added before the linear part. A translation of 20 under a
  // scale of 2 is thus an offset of 10. In the last row a_y is kMax32 / kMin32, whose nearest
  // float is -1.
  const std::vector<Case> cases = {
      {"identity", make(0, 0, 4096, 4096, 0, 0), {0.0f, 1.0f, 0, 0.0f, 1.0f, 0}},
      {"a translation is the offset", make(5, -3, 4096, 4096, 0, 0), {0.0f, 1.0f, 5, 0.0f, 1.0f, -3}},
      {"the offset before a scale of 2", make(20, 0, 8192, 4096, 0, 0),
       {0.0f, 2.0f, 10, 0.0f, 1.0f, 0}},
      {"a shear carries the translation across",
       make(10, 0, 4096, 4096, 2048, 0),  // x' = x + y / 2 + 10
       {0.5f, 1.0f, 10, 0.0f, 1.0f, 0}},
      {"both cross terms", make(30, 30, 4096, 4096, 1024, 1024),
       // L = [1 1/4; 1/4 1]: L (24, 24) = (30, 30)
       {0.25f, 1.0f, 24, 0.25f, 1.0f, 24}},
      {"offsets truncate toward zero", make(5, -5, 8192, 8192, 0, 0),
       {0.0f, 2.0f, 2, 0.0f, 2.0f, -2}},
      {"a singular linear part gives offsets 0", make(100, -100, 4096, 4096, 4096, 4096),
       {1.0f, 1.0f, 0, 1.0f, 1.0f, 0}},
      {"all zero", make(7, 7, 0, 0, 0, 0), {0.0f, 0.0f, 0, 0.0f, 0.0f, 0}},
      {"a zero scale gives a quotient of 0", make(0, 0, 0, 4096, 1024, 1024),
       {0.25f, 0.0f, 0, 0.0f, 1.0f, 0}},
      {"the largest offsets", make(32767, -32768, 4096, 4096, 0, 0),
       {0.0f, 1.0f, 32767, 0.0f, 1.0f, -32768}},
      {"fields at their extremes", make(kMin32, kMin32, kMin32, kMin32, kMin32, kMax32),
       // D = 2^62 + 2^31 (2^31 - 1) = 2^63 - 2^31 (beyond 64-bit signed
       // arithmetic), c_x = 4096 (2^62 - 2^62) / D = 0, c_y = 4096 D / D.
       {1.0f, -524288.0f, 0, -1.0f, -524288.0f, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlignTransform f;
    c.t.to_formula(f);
    // The floats are compared exactly, since each expected quotient is either exact or the nearest
    // float.
    EXPECT_EQ(f.a_x, c.expected.a_x);
    EXPECT_EQ(f.b_x, c.expected.b_x);
    EXPECT_EQ(f.c_x, c.expected.c_x);
    EXPECT_EQ(f.a_y, c.expected.a_y);
    EXPECT_EQ(f.b_y, c.expected.b_y);
    EXPECT_EQ(f.c_y, c.expected.c_y);
  }
}

TEST(AffineTransformTest, AnOffsetBeyond16BitsRaisesAndLeavesTheRecord) {
  const std::vector<AffineTransform> cases = {
      make(32768, 0, 4096, 4096, 0, 0),
      make(0, -32769, 4096, 4096, 0, 0),
      make(20000, 0, 2048, 4096, 0, 0),      // 40000 before halving
      make(kMax32, 0, 4096, 4096, 0, 0),
      make(kMax32, kMin32, 1, 1, 0, 0),      // 4096 x 2^31 needs more than 64 bits
  };
  for (const AffineTransform& t : cases) {
    // The nines mark the record as untouched. In the row with ty = -32769 the x offset would fit,
    // yet it must not be written either.
    AlignTransform f{9.0f, 9.0f, 9, 9.0f, 9.0f, 9};
    EXPECT_EQ(raised_code([&] { t.to_formula(f); }), kTransformOutOfRange) << text(t);
    EXPECT_EQ(f.a_x, 9.0f);
    EXPECT_EQ(f.b_x, 9.0f);
    EXPECT_EQ(f.c_x, 9);
    EXPECT_EQ(f.c_y, 9);
  }
}

// The record against exact rationals: c is the exact solution of
// L c = t truncated toward zero, the quotients the nearest floats.
TEST(AffineTransformTest, FillsTheRecordAsTheExactModelDoes) {
  std::mt19937 rng(20);
  int filled = 0;
  for (int i = 0; i < 200000; ++i) {
    const AffineTransform t = random_transform(rng);
    SCOPED_TRACE(text(t));
    // The determinant can reach 2^63 and the numerators about 2^75, so 128 bits are needed; the
    // products in the check below stay near 2^106 and still fit.
    const Int128 d = Int128{t.sx} * t.sy - Int128{t.kx} * t.ky;
    // Cramer's rule for (sx cx + kx cy, ky cx + sy cy) = 4096 (tx, ty).
    const Int128 nx = (Int128{t.tx} * t.sy - Int128{t.ty} * t.kx) * 4096;
    const Int128 ny = (Int128{t.ty} * t.sx - Int128{t.tx} * t.ky) * 4096;
    if (d != 0) {
      // Putting the solution back into both equations checks the expected values themselves before
      // they are used to judge to_formula.
      ASSERT_TRUE(Int128{t.sx} * nx + Int128{t.kx} * ny == Int128{t.tx} * 4096 * d);
      ASSERT_TRUE(Int128{t.ky} * nx + Int128{t.sy} * ny == Int128{t.ty} * 4096 * d);
    }
    // The truncated quotient n / d, or nothing beyond 16 bits.
    auto truncated = [&](Int128 n) -> std::optional<int16_t> {
      // With no unique solution the offset is 0, so a singular transform must fill the record and
      // not raise.
      if (d == 0) return int16_t{0};
      Int128 num = n, den = d;
      // Flipping both signs keeps the quotient and leaves its sign to num alone.
      if (den < 0) {
        num = -num;
        den = -den;
      }
      // Largest |c| with |c| den <= |num|, signed like num.
      const Int128 mag = (num < 0 ? -num : num) / den;
      // The 16-bit range is lopsided: a magnitude of 32768 fits only when negative. The check
      // follows the truncation, so 32767.9 still passes as 32767.
      if (mag > 32768 || (mag == 32768 && num > 0)) return std::nullopt;
      return static_cast<int16_t>(num < 0 ? -mag : mag);
    };
    const std::optional<int16_t> c_x = truncated(nx);
    const std::optional<int16_t> c_y = truncated(ny);
    AlignTransform f;
    const int32_t code = raised_code([&] { t.to_formula(f); });
    // One offset out of range is enough to reject the whole record.
    if (!c_x || !c_y) {
      ASSERT_EQ(code, kTransformOutOfRange);
      continue;
    }
    ++filled;
    ASSERT_EQ(code, 0);
    ASSERT_EQ(f.c_x, *c_x);
    ASSERT_EQ(f.c_y, *c_y);
    auto nearest = [](int32_t n, int32_t q) {
      // Both integers enter the division exactly and the quotient is narrowed to float at the end.
      // Converting the operands to float first would already round values such as 16777217.
      return q == 0 ? 0.0f : static_cast<float>(static_cast<long double>(n) / q);
    };
    // kx is divided by sy, not sx, so that a_x times b_y gives back kx / 4096.
    ASSERT_EQ(f.a_x, nearest(t.kx, t.sy));
    ASSERT_EQ(f.b_x, nearest(t.sx, 4096));
    ASSERT_EQ(f.a_y, nearest(t.ky, t.sx));
    ASSERT_EQ(f.b_y, nearest(t.sy, 4096));
  }
  EXPECT_GT(filled, 50000);
}

// The record describes the same map: x' = b_x (x + c_x) + a_x b_y (y + c_y),
// y' = a_y b_x (x + c_x) + b_y (y + c_y), off only by the truncation of c.
TEST(AffineTransformTest, TheRecordMapsPointsAsTheTransformDoes) {
  std::mt19937 rng(2048);
  for (int i = 0; i < 20000; ++i) {
    AffineTransform t = plausible(rng);
    // Smaller translations let more offsets fit 16 bits, but not all: 3000 at a scale of 81/4096
    // needs about 151700, and such cases are skipped below.
    t.tx = uniform(rng, -3000, 3000);
    t.ty = uniform(rng, -3000, 3000);
    AlignTransform f;
    if (raised_code([&] { t.to_formula(f); }) != 0) continue;
    // The record stores the cross terms relative to the scales, so multiplying by the other row's
    // scale restores the matrix entry.
    const double lxx = f.b_x, lxy = double{f.a_x} * f.b_y;
    const double lyx = double{f.a_y} * f.b_x, lyy = f.b_y;
    // Truncating c moves the point by less than one step of each column.
    // (and the floats round a_x and a_y by parts in 10^7).
    const double slack_x = std::abs(lxx) + std::abs(lxy) + 0.01;
    const double slack_y = std::abs(lyx) + std::abs(lyy) + 0.01;
    for (int p = 0; p < 4; ++p) {
      const double x = uniform(rng, 0, 5000), y = uniform(rng, 0, 7000);
      // The expected point comes straight from the fixed-point fields, dividing by 4096 once and
      // adding the whole-unit translation after the linear part.
      const double want_x = (t.sx * x + t.kx * y) / 4096 + t.tx;
      const double want_y = (t.ky * x + t.sy * y) / 4096 + t.ty;
      // The offset is added before the linear part here, the reverse of the order used for the
      // expected point.
      const double got_x = lxx * (x + f.c_x) + lxy * (y + f.c_y);
      const double got_y = lyx * (x + f.c_x) + lyy * (y + f.c_y);
      ASSERT_NEAR(got_x, want_x, slack_x) << text(t) << " at " << x << ", " << y;
      ASSERT_NEAR(got_y, want_y, slack_y) << text(t) << " at " << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace qz::test
