// Sits idle with whatever command line it was given, so a test can pose as another program.
#include <unistd.h>

int main() {
  alarm(120);  // never outlive a crashed test for long
  for (;;) pause();
}
