// The text rasteriser of the graphics stand-in: text drawn one bit deep by
// FreeType, the face found by fontconfig (so "Arial" is drawn by whatever
// the system substitutes, DejaVu Sans on a plain Debian machine). A target
// of its own so that what links only the stand-in does not pull FreeType.
#pragma once

#include "platform/gdi/gdi.h"

namespace qz::gdi {

// The ink of one text call (see TextRasteriser); false when no face can
// be loaded.
bool freetype_text_ink(const TextCall& call, TextInk* ink);
// Makes ExtTextOutA draw through it.
void install_freetype_text();

}  // namespace qz::gdi
