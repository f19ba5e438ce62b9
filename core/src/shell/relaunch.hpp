#pragma once
// Starting this program again after the running instance exits.
//
// The relauncher is a fork of this process that leaves our session (setsid), waits the request's
// delay and then replaces itself with the program (execve, no shell). It is forked twice, so the
// running instance never has a child left to reap, and every inherited descriptor is closed at the
// exec. The caller does not wait for the new program: it exits right after `start_relauncher`.
//
// Marker: the new process finds `ZANDREL_RELAUNCHED_FROM` in its environment, set to the process id
// of the instance that started it. `take_relaunch_marker` reads and removes it (so it is not passed
// on to programs the new process starts); the process then claims the single instance with
// `relaunched` set, which waits for the exiting instance to let go (single_instance.hpp).
// `ZANDREL_RELAUNCH_EXE` is set to the path of the executable, as the relauncher's environment has
// always carried it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace zandrel::shell {

inline constexpr const char* kRelaunchMarkerVariable = "ZANDREL_RELAUNCHED_FROM";
inline constexpr const char* kRelaunchExeVariable = "ZANDREL_RELAUNCH_EXE";

struct RelaunchRequest {
  std::string program;             // the file executed
  std::vector<std::string> argv;   // the new process's command line, argv[0] included
  std::vector<std::pair<std::string, std::string>> environment;  // added to ours, replacing same names
  std::chrono::milliseconds delay{1000};
};

// Forks the relauncher. Fails when no process could be started; whether the exec later succeeds is
// not known here (a failed exec writes one line to standard error).
Status start_relauncher(const RelaunchRequest& request);

// This program again, with `args` after the program path, after `delay`, with the marker and
// ZANDREL_RELAUNCH_EXE set, plus `extra_environment`. `executable` is the installed path
// (platform::paths::current_executable): it is both the file executed and argv[0], so a program an
// upgrade has put in place of the running one is what starts.
RelaunchRequest self_relaunch_request(const std::string& executable, std::vector<std::string> args,
                                      std::chrono::milliseconds delay,
                                      std::vector<std::pair<std::string, std::string>> extra_environment = {});

// Reads and removes the marker; the process id of the instance that relaunched us, if any. Call at
// start, before any other thread exists (it changes the environment).
std::optional<pid_t> take_relaunch_marker();

// The relaunch command: logs, starts this program again one second later with no arguments, and then
// calls `request_exit` with 0, or with 1 (and nothing started) when the executable's path is unknown.
// `request_exit` sets the exit gate and asks the event loop to exit. `start` is the relauncher (tests
// pass their own).
using RelaunchStarter = std::function<Status(const RelaunchRequest&)>;
void relaunch_app(const std::function<void(int exit_code)>& request_exit, const RelaunchStarter& start = start_relauncher);

}  // namespace zandrel::shell
