// The tarnwell program. Startup.h tells what it does in which order; the
// hooks connect the commands that live in pieces of their own.
#include "shell/ShellHooks.h"
#include "shell/Startup.h"

int main(int argc, char** argv) {
  tarnwell::ShellHooks hooks;
  return tarnwell::runTarnwell(argc, argv, hooks);
}
