// Sits idle with whatever command line it was given, so that a test can pose as another program
// (copied as LeagueClientUx.exe). Ends by itself after two minutes should its test crash.
#include <windows.h>

int main() {
  Sleep(120000);
  return 0;
}
