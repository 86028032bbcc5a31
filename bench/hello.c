/* The floor of starting a process: a hello world, built static and dynamic. */
#include <stdio.h>

int main(void) {
  puts("hello, world");
  return 0;
}
