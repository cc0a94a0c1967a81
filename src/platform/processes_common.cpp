#include "platform/processes.hpp"

namespace vantrel::platform {

std::string executable_base_name(const std::string& path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace vantrel::platform
