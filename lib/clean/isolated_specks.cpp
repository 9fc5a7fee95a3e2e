#include "lib/clean/isolated_specks.h"

#include "lib/clean/black_objects.h"
#include "lib/clean/decode_settings.h"
#include "lib/frame/messages.h"
#include "lib/frame/options.h"
#include "lib/frame/session.h"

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

void isolated_specks() {
  const int32_t height = clean_settings().despeckisolated;
  if (height == 0) return;
  // The width the caller gave: the single despeckle export's, else the
  // settings record's isolated-speck width.
  const int32_t given =
      g_export_width != 0 ? g_export_width : clean_settings().despeckisolatedwidth;
  long width = height;
  if (given != 0) width = given;
  if (lookup_option("ISO_WIDTH")) width = option_long("ISO_WIDTH", width);
  if (given < 0 && width < 0) width = -width;
  if (lookup_option("ISO_OR")) width = option_long("ISO_OR", width);
  msg_level2("\nFINDING ISOLATED SPECKS ... ");
  objects_keep_order();
  find_iso_specks(current_image, 0, nullptr, static_cast<int16_t>(width),
                  static_cast<int16_t>(height));
  objects_free();
  yield_check();
}

}  // namespace qz
