// The texts the program prints about itself: the usage text (no argument)
// and the identification line (every run).
#pragma once

#include <string>

namespace kelvra {

// The whole usage text of this build; its last line has no newline.
std::string usageText();

// Identification and credit line, ending ",03.01.2006\n".
std::string identificationLine();

}  // namespace kelvra
