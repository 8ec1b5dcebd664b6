// What a public Dictionary holds: the engine's word list.
#pragma once

#include "kelvra/kelvra.h"
#include "transform/dictionary.h"

namespace kelvra {

struct Dictionary::Rep {
  WordList words;
};

}  // namespace kelvra
