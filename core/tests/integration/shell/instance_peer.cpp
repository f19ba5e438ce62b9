// A process for the single-instance and relaunch tests.
//
//   instance_peer claim DIR [--fallback DIR] [--relaunched] [--wait-ms N] -- ARGS...
//     Claims the single instance in DIR (with the fallback folder, when given) with the command line
//     (this program, ARGS...). Prints
//     "waiting" when it starts waiting for an exiting instance, then "primary", "handed-over" or
//     "error TEXT". A primary prints "handoff ARG|ARG|... cwd=DIR" for each hand-off it receives and
//     ends when its standard input closes.
//   instance_peer record FILE
//     Writes what it was started with (arguments, markers, parent, session, an inherited descriptor)
//     to FILE, whole, and ends.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "shell/single_instance.hpp"

namespace {

using namespace zandrel;

void say(const std::string& line) {
  std::string out = line + "\n";
  (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "|" : "") + parts[i];
  return out;
}

int claim(int argc, char** argv) {
  if (argc < 3) return 2;
  shell::SingleInstanceOptions options;
  options.dir = argv[2];
  shell::Handoff self;
  self.argv.emplace_back(argv[0]);
  int i = 3;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    std::string a = argv[i];
    if (a == "--relaunched") options.relaunched = true;
    if (a == "--fallback" && i + 1 < argc) options.fallback_dir = argv[++i];
    if (a == "--wait-ms" && i + 1 < argc) options.relaunch_wait = std::chrono::milliseconds(std::atoi(argv[++i]));
  }
  for (++i; i < argc; ++i) self.argv.emplace_back(argv[i]);
  char cwd[4096];
  self.cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "";

  int hook = log::add_hook([](const log::Record& r) {
    if (std::string_view(r.message).starts_with("Relaunched: waiting")) say("waiting");
  });
  auto claimed = shell::claim_single_instance(self, options);
  log::remove_hook(hook);
  if (!claimed) {
    say("error " + claimed.error().text());
    return 2;
  }
  if (claimed->role == shell::InstanceRole::HandedOver) {
    say("handed-over");
    return 0;
  }
  ThreadPool loop("peer-loop", 1);
  auto listening = claimed->primary->listen(loop, [](shell::Handoff h) {
    say("handoff " + joined(h.argv) + " cwd=" + h.cwd);
  });
  if (!listening) {
    say("error " + listening.error().text());
    return 2;
  }
  say("primary");
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  claimed->primary.reset();
  loop.shutdown();
  return 0;
}

int record(int argc, char** argv) {
  if (argc < 3) return 2;
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "-";
  };
  std::vector<std::string> args(argv + 3, argv + argc);
  std::string probe = "-";
  if (const char* fd = std::getenv("ZN_PROBE_FD")) probe = ::fcntl(std::atoi(fd), F_GETFD) >= 0 ? "open" : "closed";
  std::string path = argv[2];
  {
    std::ofstream out(path + ".tmp");
    out << "argv0=" << argv[0] << "\n"
        << "args=" << joined(args) << "\n"
        << "marker=" << env("ZANDREL_RELAUNCHED_FROM") << "\n"
        << "exe=" << env("ZANDREL_RELAUNCH_EXE") << "\n"
        << "recovery=" << env("ZANDREL_WEBVIEW_RECOVERY") << "\n"
        << "ppid=" << ::getppid() << "\n"
        << "sid=" << ::getsid(0) << "\n"
        << "probe=" << probe << "\n";
  }
  return std::rename((path + ".tmp").c_str(), path.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "claim") return claim(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "record") return record(argc, argv);
  std::cerr << "usage: instance_peer claim DIR [--fallback DIR] [--relaunched] [--wait-ms N] -- ARGS... | record FILE ARGS...\n";
  return 2;
}
