/*
 * Returns the first identifier that parses from two candidate files, tried in order; a file that
 * cannot be read or parsed only moves the search on.
 */
#include <cerrno>
#include <cstring>

#include "platform/files.hpp"
#include "platform/machine_id.hpp"

namespace zandrel::platform {

Result<std::string> read_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto contents = read_file(path);
    if (!contents) continue;
    if (auto id = parse_machine_id_file(*contents)) return *id;
  }
  return fail("No machine identifier found", ErrorKind::NotFound);
}

}  // namespace zandrel::platform
