#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/machine_id.hpp"

namespace zandrel::platform {

Result<std::string> read_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream contents;
    contents << in.rdbuf();
    if (auto id = parse_machine_id_file(contents.str())) return *id;
  }
  return fail("No machine identifier found", ErrorKind::NotFound);
}

}  // namespace zandrel::platform
