#include <cstdlib>

#include "base/log.hpp"
#include "storage/config.hpp"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  zandrel::log::init_from_env();
  zandrel::log::info("zandrel", "Starting Zandrel Desktop");

  // An unreadable settings file is not fatal: the process runs on the defaults, and the first settings
  // change replaces the file (a copy of it has been kept aside by the loader).
  auto loaded = zandrel::storage::Config::load();
  if (loaded) {
    auto path = zandrel::storage::Config::path();
    zandrel::log::info("zandrel", "Settings loaded from {}", path ? path->string() : std::string("?"));
  } else {
    zandrel::log::info("zandrel", "Settings could not be loaded, using defaults: {}", loaded.error().text());
  }
  return EXIT_SUCCESS;
}
