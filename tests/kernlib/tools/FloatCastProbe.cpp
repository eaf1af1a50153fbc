// Converts a float beyond the range of int to int: the sanitizer build must
// stop it, since the kernels' float-to-int rules are checked there.
#include <cstdio>

int main(int argc, char**) {
  volatile float beyond = 3e9f * float(argc);
  const int converted = static_cast<int>(beyond);
  std::printf("converted unchecked: %d\n", converted);
  return 0;
}
