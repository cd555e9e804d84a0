/*
 * Hands the arguments to the application and returns its exit code.
 */
#include "velmora/app/desktop_shell.hpp"
#include "velmora/core/memory.hpp"

int main(int argc, char** argv) {
  velmora::core::keep_freed_memory();
  return velmora::app::run(argc, argv);
}
