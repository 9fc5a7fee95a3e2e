#include "lib/clean/isolated_specks.h"

#include "lib/objects/black_objects.h"
#include "lib/clean/decode_settings.h"
#include "lib/base/messages.h"
#include "lib/base/errors.h"

namespace qz {
namespace {

int16_t g_export_width = 0;

void reset_export_width() { g_export_width = 0; }
struct RegisterDespeckTeardown {
  RegisterDespeckTeardown() { register_teardown_hook(reset_export_width); }
} register_despeck_teardown;

}  // namespace

void set_despeck_export_width(int16_t width) { g_export_width = width; }
int16_t despeck_export_width() { return g_export_width; }

IsoSpeckParams iso_speck_params(const CleanSettings& settings, const OptionValues& options) {
  IsoSpeckParams p;
  p.height = settings.despeckisolated;
  if (p.height == 0) return p;
  // The width the caller gave: the single despeckle export's, else the
  // settings record's isolated-speck width.
  const int32_t given = g_export_width != 0 ? g_export_width : settings.despeckisolatedwidth;
  long width = p.height;
  if (given != 0) width = given;
  if (options.has(Opt::kISO_WIDTH)) width = options.number(Opt::kISO_WIDTH, width);
  if (given < 0 && width < 0) width = -width;
  if (options.has(Opt::kISO_OR)) width = options.number(Opt::kISO_OR, width);
  p.width = static_cast<int16_t>(width);
  return p;
}

void isolated_specks(BitmapHeader* page, const IsoSpeckParams& p) {
  if (p.height == 0) return;
  msg_level2("\nFINDING ISOLATED SPECKS ... ");
  objects_keep_order();
  find_iso_specks(page, 0, nullptr, p.width, static_cast<int16_t>(p.height));
  objects_free();
  yield_check();
}

}  // namespace qz
