// What a public Dictionary holds: the engine's word list.
#pragma once

#include "kelvra/kelvra.h"
#include "transform/dictionary.h"

namespace kelvra {

struct Dictionary::Rep {
  WordList words;
};

// The library's way to the word list behind a Dictionary, which users of
// the public header cannot see (the friend Dictionary names, in the
// variant's namespace).
inline namespace KELVRA_ABI_NAMESPACE {
struct DictionaryAccess {
  static const WordList& words(const Dictionary& d) { return d.rep_->words; }
};
}  // namespace KELVRA_ABI_NAMESPACE

inline const WordList& wordsOf(const Dictionary& d) { return DictionaryAccess::words(d); }

}  // namespace kelvra
