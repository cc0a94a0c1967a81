// Builds without a WebSocket client (the Windows build for now): no stream, the polls carry on.
#include "client/lcu_events.hpp"

namespace vantrel {

std::unique_ptr<LcuEventStream> make_lcu_event_stream() { return nullptr; }

}  // namespace vantrel
