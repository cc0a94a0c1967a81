#pragma once
// Connector options from the environment, shared by every program that talks to the client:
// VANTREL_LCU_INSTALL_PATHS (folders to look for the lockfile in, separated like PATH) and
// VANTREL_LIVE_CLIENT_URL (the running match's API). Support and tests use them.
#include "client/lcu_connector.hpp"

namespace vantrel {

LCUOptions lcu_options_from_environment();

}  // namespace vantrel
