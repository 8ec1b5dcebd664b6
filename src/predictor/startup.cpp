#include "predictor/startup.h"

#include <ctime>

#include "base/coding_state.h"
#include "predictor/mixer.h"

namespace kelvra {

void startUp() {
  codingState.startTimeMs =
      static_cast<int64_t>(std::clock()) * 1000 / static_cast<int64_t>(CLOCKS_PER_SEC);
  // The stretch table must exist before the mixer fills its cells from it.
  resetCodingState();
  mixer.allocate();
}

}  // namespace kelvra
