/*
 * Holds the drawing layer's extras in one table keyed by handle: view_extras makes entries on
 * demand and the release hook drops them.
 */
#include "display/view/extras.h"

#include <map>

#include "display/view/palettes.h"

namespace qzd {
namespace {

std::map<Handle, ViewExtras>& extras_table() {
  static std::map<Handle, ViewExtras> table;
  return table;
}

// The overlays are moved out and the entry erased first, because free_image runs this hook again
// for an owned overlay's image.
void release_extras(Handle h) {
  auto& table = extras_table();
  auto it = table.find(h);
  if (it == table.end()) return;
  std::vector<Overlay> overlays = std::move(it->second.overlays);
  table.erase(it);
  for (const Overlay& o : overlays) {
    if (o.owned && o.image) free_image(o.image);
  }
}

// Installed when the drawing layer is linked in, before main.
const bool g_hooks_installed = (install_view_hooks(), true);

}  // namespace

ViewExtras* view_extras(Handle h, bool make) {
  auto& table = extras_table();
  auto it = table.find(h);
  if (it != table.end()) return &it->second;
  if (!make) return nullptr;
  // Map nodes do not move, so the pointer holds until this handle's entry is erased.
  return &table[h];
}

void install_view_hooks() {
  static bool done = false;
  if (done) return;
  done = true;
  ViewHooks hooks;
  hooks.release = release_extras;
  hooks.window_table = set_window_table;
  set_view_hooks(hooks);
  set_palette_hook(palette_changed);
}

}  // namespace qzd
