/*
 * Reads lines byte by byte from a stdio stream; a last line without a terminator still returns
 * true.
 */
#include "archive/line_reader.h"

namespace kelvra {

bool readLine(std::FILE* f, std::string* line) {
  line->clear();
  bool any = false;
  for (;;) {
    int c = std::getc(f);
    if (c == EOF) return any;
    any = true;
    if (c < 32 && c != 9) {
      if (c == 13) std::getc(f);
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
}

}  // namespace kelvra
