#include "display/engine/codes.h"

namespace qzd {
namespace {

// Every code with its text, in code order.
constexpr CodeText kTexts[] = {
#define QZD_CODE_TEXT(name, number, text) {number, text},
    QZD_CODES(QZD_CODE_TEXT)
#undef QZD_CODE_TEXT
};

}  // namespace

const char* code_text(int code) {
  for (const CodeText& row : kTexts) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

const CodeText* code_table(int* count) {
  if (count) *count = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
  return kTexts;
}

}  // namespace qzd
