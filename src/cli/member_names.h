// MemberNames: the member name each packed file gets, chosen so that every
// archive the programs write extracts without a refused member. As GNU tar
// does, leading '/' and everything up to the last '..' component are
// removed (one warning for each different part removed), and a file named
// twice (also through a folder) is packed once, with a warning.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace kelvra {

class MemberNames {
 public:
  explicit MemberNames(std::function<void(const std::string&)> warn) : warn_(std::move(warn)) {}

  // The member name of the file at path; false (after a warning) when a
  // member of that name is taken already.
  bool take(const std::string& path, std::string* memberName);

  // path without its leading '/' and its part up to the last '..'
  // component; *removed gets what was cut off ("" when nothing).
  static std::string extractable(const std::string& path, std::string* removed);

 private:
  std::function<void(const std::string&)> warn_;
  std::set<std::string> removedParts_;
  std::set<std::string> names_;  // as compared: no empty or '.' components
};

}  // namespace kelvra
