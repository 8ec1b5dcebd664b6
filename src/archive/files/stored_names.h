// What extraction does with a stored member name before it becomes a path.
#pragma once

#include <string>

namespace kelvra {

// True when a '/'-separated component of name is exactly "..": such a
// member would land outside the extraction folder.
bool hasParentComponent(const char* name);

// Removes the leading '/' of name; true when there were any.
bool stripLeadingSlashes(std::string* name);

}  // namespace kelvra
