#pragma once
// One running copy of the desktop program per user and desktop session. Two copies would both
// accept ready checks, write rune pages and save settings at once; a player who clicks the
// program's icon again only wants its window back. So the first copy holds a guard, and a later
// start asks it to bring its window to the front and ends.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// What an elevated restart adds to the new copy's arguments, followed by the starting copy's user
// (its SID): the new copy takes the guard over from the copy that started it instead of ending as
// a second start, and tells it so.
inline constexpr std::string_view HAND_OVER_ARGUMENT = "--vantrel-hand-over=";

// `name` tells programs apart ("vantrel"). Linux: a lock file and a FIFO in the user's runtime
// folder, one per X display. Windows: a named mutex "Local\<name>.<SID>" (also the program's
// running mark, see take_running_mark) and a named event beside it, this user's own: an object of
// that name that another owner made is no running copy (the claim is first, with a `problem`).
// `hand_over_from`: the value of the hand-over argument this copy was started with (Windows; Linux
// has no elevated restart and ignores it). Never throws; the guard goes with the object (and with
// the process, however it ends).
std::unique_ptr<SingleInstance> claim_single_instance(const std::string& name, const std::string& hand_over_from = {});

// Removes the hand-over argument from `args` and returns its value; empty when there is none.
inline std::string take_hand_over_argument(std::vector<std::string>& args) {
  std::string from;
  for (auto it = args.begin(); it != args.end();) {
    if (std::string_view(*it).substr(0, HAND_OVER_ARGUMENT.size()) == HAND_OVER_ARGUMENT) {
      from = it->substr(HAND_OVER_ARGUMENT.size());
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  return from;
}

// A sign that a program runs, for the installer: any number of copies hold it at once, and it goes
// with the last of them. Windows: the mutex "Local\<program>.<SID>", the scheme of the desktop
// program's guard, so the installer opens each program's by name. Linux: a shared lock on
// "<program>.running" in the user's runtime folder.
class RunningMark {
 public:
  virtual ~RunningMark() = default;
  // Why this copy runs without its mark; empty when it holds it.
  virtual std::string problem() const = 0;
};
std::unique_ptr<RunningMark> take_running_mark(const std::string& program);

}  // namespace vantrel::platform
