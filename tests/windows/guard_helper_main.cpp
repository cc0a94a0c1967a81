// A copy of the desktop program as far as its one-copy guard goes, started by the elevated-start
// tests through the shell:
//   guard_helper NAME take STOPFILE --vantrel-hand-over=SID   takes the guard NAME over from the
//                                       copy that started it, holds it until STOPFILE exists (at
//                                       most a minute); exit 0, or 3 when it found a running copy
//   guard_helper NAME quit STOPFILE ...  ends at once without touching the guard (exit 5)
#include <windows.h>

#include <string>
#include <vector>

#include "platform/single_instance.hpp"
#include "platform/text.hpp"

using namespace vantrel;

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::utf8_arguments(argc, argv);
  const std::string from = platform::take_hand_over_argument(args);
  if (args.size() < 4) return 2;
  if (args[2] == "quit") return 5;
  auto guard = platform::claim_single_instance(args[1], from);
  if (!guard->first()) return 3;
  const std::wstring stop = platform::utf8_path(args[3]).wstring();
  for (int i = 0; i < 1200 && GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  return 0;
}
