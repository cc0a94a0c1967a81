#pragma once
// One running copy of the desktop program per user and desktop session. Two copies would both
// accept ready checks, write rune pages and save settings at once; a player who clicks the
// program's icon again only wants its window back. So the first copy holds a guard, and a later
// start asks it to bring its window to the front and ends.
#include <memory>
#include <string>

namespace vantrel::platform {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True for the copy that holds the guard (also when the system offers none: see `problem`).
  virtual bool first() const = 0;
  // A later copy: asks the first to show its window and lets it take the foreground. Waits up to
  // two seconds for a first copy that is still starting. True when the request was delivered.
  virtual bool ask_first_to_show() = 0;
  // The first copy: true once for any number of requests since the last call. Never blocks; meant
  // for a timer on the GUI thread.
  virtual bool take_show_request() = 0;
  // Why this copy runs without a guard; empty when it holds one (or is a later copy).
  virtual std::string problem() const = 0;
};

// `name` tells programs apart ("vantrel"). Linux: a lock file and a FIFO in the user's runtime
// folder, one per X display. Windows: a named mutex and a named event in the session's namespace.
// Never throws; the guard goes with the object (and with the process, however it ends).
std::unique_ptr<SingleInstance> claim_single_instance(const std::string& name);

}  // namespace vantrel::platform
