/*
 * A program that does nothing and exits with success.
 */
#include <cstddef>
#include <cstdint>
int main() { return 0; }
