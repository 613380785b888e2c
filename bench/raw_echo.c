/* The floor for a raw-mode program: raw terminal, each byte read is written back at once.
   Ctrl-C (3) ends it, so the benchmark can stop it like the other programs. */
#include <termios.h>
#include <unistd.h>

int main(void) {
  struct termios saved, raw;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
  raw = saved;
  cfmakeraw(&raw);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return 1;
  unsigned char byte;
  while (read(STDIN_FILENO, &byte, 1) == 1 && byte != 3) {
    if (write(STDOUT_FILENO, &byte, 1) != 1) break;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
