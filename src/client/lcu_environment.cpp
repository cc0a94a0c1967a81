#include "client/lcu_environment.hpp"

#include <cstdlib>
#include <string>

namespace vantrel {

LCUOptions lcu_options_from_environment() {
  LCUOptions options;
  if (const char* paths = std::getenv("VANTREL_LCU_INSTALL_PATHS"); paths && *paths) {
#ifdef _WIN32
    const char sep = ';';
#else
    const char sep = ':';
#endif
    options.install_paths.clear();
    const std::string all(paths);
    std::size_t start = 0;
    for (;;) {
      const auto pos = all.find(sep, start);
      const std::string part = all.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      if (!part.empty()) options.install_paths.emplace_back(part);
      if (pos == std::string::npos) break;
      start = pos + 1;
    }
  }
  if (const char* live = std::getenv("VANTREL_LIVE_CLIENT_URL"); live && *live) options.live_client_url = live;
  // The event stream's port, for stand-ins that serve it apart from the LCU's port.
  if (const char* port = std::getenv("VANTREL_LCU_EVENT_PORT"); port && *port) {
    try {
      options.event_stream_port = std::stoi(port);
    } catch (...) {
    }
  }
  return options;
}

}  // namespace vantrel
