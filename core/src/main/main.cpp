#include <cstdlib>

#include "base/log.hpp"
#include "platform/paths.hpp"
#include "storage/config.hpp"
#include "storage/io.hpp"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  zandrel::log::init_from_env();
  zandrel::log::info("zandrel", "Starting Zandrel Desktop");

  // Writes killed in an earlier run left their temporary files beside the data files.
  for (auto folder : {zandrel::platform::paths::app_config_dir(), zandrel::platform::paths::app_local_dir(),
                      zandrel::platform::paths::identifier_data_dir()}) {
    if (folder) zandrel::storage::io::remove_stale_temporaries(*folder);
  }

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
