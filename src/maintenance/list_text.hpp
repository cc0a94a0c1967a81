#pragma once
// How the maintenance tools name several things in one log line.
#include <string>
#include <vector>

namespace vantrel::maintenance {

// ['a', 'b']: the form the tools have always printed their lists of champions and pools in.
inline std::string bracket_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "'" + items[i] + "'";
  }
  return out + "]";
}

}  // namespace vantrel::maintenance
