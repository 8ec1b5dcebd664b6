// A part of a program built for one variant (KELVRA_VARIANT_CC or not): it
// loads a word list and names its variant, which takes the library's
// insides along.
#include <kelvra/kelvra.h>

#include <memory>

#ifdef KELVRA_VARIANT_CC
#define KELVRA_USER useKelvraCC
#else
#define KELVRA_USER useKelvra
#endif

int KELVRA_USER() {
  std::shared_ptr<const kelvra::Dictionary> words;
  kelvra::Status s = kelvra::Dictionary::load("/nonexistent/kelvra.dic", &words);
  return s.ok() ? 0 : kelvra::variantName()[0];
}
