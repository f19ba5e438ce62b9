#include <cstdlib>

#include "base/log.hpp"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  zandrel::log::init_from_env();
  zandrel::log::info("zandrel", "Starting Zandrel Desktop");
  return EXIT_SUCCESS;
}
