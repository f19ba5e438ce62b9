/*
 * Starts a program again from a detached process that outlives this one. The request's arguments
 * and environment are flattened into null-terminated pointer arrays first; then a middle child
 * forks the process that sleeps and executes the program, and exits at once. The parent waits only
 * for that middle child, whose exit status is its sole sign of whether the second fork came about.
 * On the receiving side, the new process takes the marker out of its environment to learn which
 * process started it.
 */
#include "shell/relaunch.hpp"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::commands::app";

// Our environment with `changes` applied (same names replaced), as "NAME=value" texts.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Whole names are compared, up to the first '=', so a change to "LANG" leaves "LANGUAGE=de" in
    // place.
    for (const auto& [n, v] : changes) replaced = replaced || n == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [n, v] : changes) out.push_back(n + "=" + v);
  return out;
}

// The pointers borrow the characters of `texts`: the vector must neither change nor go away while
// the result is in use. The closing null is what execve reads as the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The relauncher, between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void run_relauncher(const char* program, char* const* argv, char* const* envp, timespec delay) {
  // A process group leader may not call setsid; a freshly forked child never is one. Any failure
  // up to the second fork leaves with status 1, which start_relauncher turns into an error.
  if (::setsid() < 0) ::_exit(1);
  pid_t pid = ::fork();
  if (pid < 0) ::_exit(1);
  if (pid > 0) ::_exit(0);
  // The grandchild: no parent of ours waits for it, and it belongs to no terminal's session.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // nanosleep writes the time still left back into `delay`, so a signal resumes the wait instead
  // of starting it over.
  while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
  ::execve(program, argv, envp);
  static constexpr char kMessage[] = "[zandrel] relaunch: exec failed\n";
  (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(127);
}

}  // namespace

Status start_relauncher(const RelaunchRequest& request) {
  if (request.program.empty() || request.argv.empty()) return fail("Nothing to relaunch");
  // Everything the child needs is built before the fork: after it, this process's other threads may
  // hold the allocator's locks.
  std::string program = request.program;
  std::vector<std::string> argv_texts = request.argv;
  std::vector<std::string> env_texts = merged_environment(request.environment);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  auto ms = request.delay.count() < 0 ? 0 : request.delay.count();
  // nanosleep takes whole seconds plus nanoseconds below one billion and rejects negative values,
  // hence the clamp above: 1500 ms becomes 1 s and 500,000,000 ns.
  timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};

  pid_t pid = ::fork();
  if (pid < 0) return fail(last_os_error());
  if (pid == 0) run_relauncher(program.c_str(), argv.data(), envp.data(), delay);

  int status = 0;
  pid_t rc;
  // This wait is short, as the middle child exits before the delay begins. It also reaps that
  // child, so no zombie stays behind.
  do {
    rc = ::waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail(last_os_error());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("The relauncher could not start", ErrorKind::Other);
  return ok();
}

RelaunchRequest self_relaunch_request(const std::string& executable, std::vector<std::string> args,
                                      std::chrono::milliseconds delay,
                                      std::vector<std::pair<std::string, std::string>> extra_environment) {
  RelaunchRequest request;
  // The installed path, not /proc/self/exe: once an upgrade has replaced the file, that link still names
  // the old program, which would start again.
  request.program = executable;
  request.argv.push_back(executable);
  for (auto& a : args) request.argv.push_back(std::move(a));
  request.environment = std::move(extra_environment);
  request.environment.emplace_back(kRelaunchExeVariable, executable);
  request.environment.emplace_back(kRelaunchMarkerVariable, std::to_string(::getpid()));
  request.delay = delay;
  return request;
}

std::optional<pid_t> take_relaunch_marker() {
  const char* value = std::getenv(kRelaunchMarkerVariable);
  if (!value) return std::nullopt;
  std::string_view text(value);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The number must fill the whole value: "123x" stops the parser early and is refused, as are an
  // empty value, zero and negative numbers. The variable is removed even when its value is
  // refused, and only after parsing, because `text` points into the environment.
  bool valid = ec == std::errc() && end == text.data() + text.size() && pid > 0;
  ::unsetenv(kRelaunchMarkerVariable);
  if (!valid) return std::nullopt;
  return pid;
}

void relaunch_app(const std::function<void(int exit_code)>& request_exit, const RelaunchStarter& start) {
  log::info(kLogTarget, "Relaunching Zandrel to apply permission changes");
  auto exe = platform::paths::current_executable();
  if (!exe) {
    log::error(kLogTarget, "relaunch_app: current_exe() failed ({}); exiting without relaunch", exe.error().text());
    request_exit(1);
    return;
  }
  auto started = start(self_relaunch_request(*exe, {}, std::chrono::milliseconds(1000)));
  if (!started) {
    log::error(kLogTarget, "relaunch_app: failed to spawn relauncher ({}); exiting anyway", started.error().text());
  } else {
    log::info(kLogTarget, "relaunch_app: scheduled relaunch; exiting current process");
  }
  // A failed start still ends in exit code 0; only the log tells the difference.
  request_exit(0);
}

}  // namespace zandrel::shell
