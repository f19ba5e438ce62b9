#pragma once
// What both sides of the single-instance socket share, inside the shell: single_instance.cpp serves
// the socket, instance_claim.cpp claims the instance and hands a start over.

#include <sys/un.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"
#include "shell/single_instance.hpp"

namespace zandrel::shell::instance {

inline constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";
// The byte with which the running instance takes a hand-off.
inline constexpr char kAck = 'k';

using Fd = platform::UniqueFd;

Result<sockaddr_un> socket_address(const std::filesystem::path& path);
// The kernel's record of the other end of the connected socket `fd`.
Result<PeerCredentials> peer_of(int fd);
// Sends all of `data`; false once the other end has gone.
bool write_all(int fd, std::string_view data);
// The primary instance: it keeps `lock` (taken) and listens at `socket_path`, replacing a file left
// there by an instance that crashed.
Result<std::unique_ptr<PrimaryInstance>> become_primary(Fd lock, const std::filesystem::path& socket_path);

}  // namespace zandrel::shell::instance
