#include "velmora/app/desktop_shell.hpp"

int main(int argc, char** argv) { return velmora::app::run(argc, argv); }
