#pragma once
// Fatal-signal handling. `install` catches SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE and SIGSYS on an
// alternate stack; the handler (async-signal-safe: open, write, close and the pre-loaded unwinder only)
// writes one crash file "crash-{pid}-{n}.zncrash" into the folder with the run's context, the signal and
// a backtrace, then re-raises the signal with its default action so the process still dies of it.
// The next start reads the files (`collect`), turns each into a fatal event (`to_event`) and sends it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "observability/event.hpp"

namespace zandrel::observability::crash {

// Installs the handler for this process (once; a second call only changes the folder). The folder is
// created (0700) when missing.
Status install(const std::filesystem::path& dir);
void uninstall();
// The run's context written at the head of every crash file: one line of JSON (an event without
// message). Copied into a fixed buffer; a longer text is cut to an empty context.
void set_context(std::string_view event_json);

struct CrashFile {
  std::filesystem::path path;
  json::Value context;  // the event skeleton, or null
  int signal = 0;
  std::vector<std::uint64_t> frames;  // innermost first
  std::vector<std::string> symbols;   // one line per frame where the unwinder could name it
};

// Reads every crash file of the folder, oldest first; unreadable files are skipped (and removed).
std::vector<CrashFile> collect(const std::filesystem::path& dir);
// A fatal event "Fatal signal SIGSEGV" with the exception, mechanism and stack trace of the crash.
Event to_event(const CrashFile& file);
std::string_view signal_name(int signal);

}  // namespace zandrel::observability::crash
