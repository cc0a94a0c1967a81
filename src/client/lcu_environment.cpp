#include "client/lcu_environment.hpp"

#include <string>

#include "platform/text.hpp"

namespace vantrel {

LCUOptions lcu_options_from_environment() {
  LCUOptions options;
  if (const auto paths = platform::getenv_nonempty("VANTREL_LCU_INSTALL_PATHS")) {
#ifdef _WIN32
    const char sep = ';';
#else
    const char sep = ':';
#endif
    options.install_paths.clear();
    const std::string& all = *paths;
    std::size_t start = 0;
    for (;;) {
      const auto pos = all.find(sep, start);
      const std::string part = all.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      if (!part.empty()) options.install_paths.push_back(platform::utf8_path(part));
      if (pos == std::string::npos) break;
      start = pos + 1;
    }
  }
  if (const auto live = platform::getenv_nonempty("VANTREL_LIVE_CLIENT_URL")) options.live_client_url = *live;
  // The event stream's port, for stand-ins that serve it apart from the LCU's port.
  if (const auto port = platform::getenv_nonempty("VANTREL_LCU_EVENT_PORT")) {
    try {
      options.event_stream_port = std::stoi(*port);
    } catch (...) {
    }
  }
  return options;
}

}  // namespace vantrel
