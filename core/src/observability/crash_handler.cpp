/*
 * Writes a small text file when a fatal signal strikes and turns such files into events in a later
 * run. install() stores the folder the handler writes to, and set_context() keeps a finished JSON
 * text in static buffers so that the handler has nothing to build. The handler and collect() share
 * one line format (magic, context, signal, frames, symbols, end), so a change on one side needs
 * the same change on the other. to_event() then lays the crash over the saved context.
 */
#include "observability/crash_handler.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace zandrel::observability::crash {
namespace {

// The position in this array is also the index into g_previous, which is how uninstall() gives
// each signal its own earlier action back.
constexpr std::array kSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSYS};
constexpr std::size_t kContextCapacity = 64 * 1024;
constexpr std::size_t kPathCapacity = 4096;
constexpr int kMaxFrames = 64;
// collect() deletes a file that does not begin with exactly these bytes, so after a change here
// crash files left by an earlier build are dropped instead of sent.
constexpr std::string_view kMagic = "ZNCRASH 1\n";

// Two context buffers: writers fill the idle one and publish it, so the handler always reads a complete
// text. Writers are serialised by a mutex (never taken by the handler).
struct ContextBuffer {
  char text[kContextCapacity];
  std::size_t size;
};
ContextBuffer g_context[2];
// Index of the published buffer; -1 until the first set_context(), and the handler then writes an
// empty context.
std::atomic<int> g_current{-1};
std::mutex g_context_writer;

char g_dir[kPathCapacity];
// g_dir has no terminating NUL, so this length bounds it; zero, before install(), keeps the
// handler from writing.
std::size_t g_dir_len = 0;
std::atomic<bool> g_installed{false};
// Never reset: only the first fatal signal of the process gets a file.
std::atomic<int> g_handling{0};
std::atomic<unsigned> g_counter{0};
struct sigaction g_previous[kSignals.size()];
// The kernel uses this memory as the signal stack long after install() returns, so it must not
// move or be freed while registered.
std::vector<char> g_altstack;

// Loops because write() may take only part of the data. An interrupted call is retried; after
// another error the rest is dropped, and collect() has to cope with the shorter file.
void write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}
void write_str(int fd, std::string_view s) { write_all(fd, s.data(), s.size()); }

// Formats without allocating.
std::size_t format_dec(char* out, unsigned long long v) {
  // Digits come out lowest first and are reversed below: 305 is gathered as 5, 0, 3. The do-while
  // yields "0" for zero, 24 bytes hold the 20 digits of the largest 64-bit value, and no NUL is
  // added, so callers need the returned length.
  char tmp[24];
  std::size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (std::size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}
std::size_t format_hex(char* out, unsigned long long v) {
  static constexpr char digits[] = "0123456789abcdef";
  char tmp[20];
  std::size_t n = 0;
  do {
    tmp[n++] = digits[v & 0xf];
    v >>= 4;
  } while (v);
  out[0] = '0';
  out[1] = 'x';
  for (std::size_t i = 0; i < n; ++i) out[2 + i] = tmp[n - 1 - i];
  return n + 2;
}

void handler(int sig, siginfo_t*, void*) {
  // A second fault while writing (or in another thread) goes straight to the default action.
  if (g_handling.fetch_add(1) == 0 && g_dir_len > 0) {
    // The 64 spare bytes cover the longest file name: 7 for the prefix, at most 20 for the pid, 1
    // for the dash, 10 for the counter and 9 for the suffix with its NUL make 47.
    char path[kPathCapacity + 64];
    std::size_t n = 0;
    std::memcpy(path, g_dir, g_dir_len);
    n = g_dir_len;
    const char prefix[] = "/crash-";
    std::memcpy(path + n, prefix, sizeof(prefix) - 1);
    n += sizeof(prefix) - 1;
    n += format_dec(path + n, static_cast<unsigned long long>(::getpid()));
    path[n++] = '-';
    n += format_dec(path + n, g_counter.fetch_add(1));
    const char suffix[] = ".zncrash";
    std::memcpy(path + n, suffix, sizeof(suffix));  // with the terminating NUL
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_str(fd, kMagic);
      write_str(fd, "context ");
      int cur = g_current.load();
      if (cur >= 0) write_all(fd, g_context[cur].text, g_context[cur].size);
      // The signal is written before the unwinder runs: if backtrace() faults in turn, the file
      // already holds what collect() needs to keep it.
      write_str(fd, "\nsignal ");
      char num[32];
      write_all(fd, num, format_dec(num, static_cast<unsigned long long>(sig)));
      write_str(fd, "\n");
      void* frames[kMaxFrames];
      int count = ::backtrace(frames, kMaxFrames);
      for (int i = 0; i < count; ++i) {
        write_str(fd, "frame ");
        write_all(fd, num, format_hex(num, reinterpret_cast<std::uintptr_t>(frames[i])));
        write_str(fd, "\n");
      }
      write_str(fd, "symbols\n");
      ::backtrace_symbols_fd(frames, count, fd);
      write_str(fd, "end\n");
      ::fsync(fd);
      ::close(fd);
    }
  }
  // Back to the default action and re-raise: the process dies of the original signal.
  struct sigaction dfl{};
  // The signal stays blocked while its handler runs, so raise() leaves it pending and the default
  // action strikes once the handler returns.
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

}  // namespace

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
  }
}

Status install(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(fmt::format("cannot create the crash folder: {}", ec.message()), ErrorKind::Io);
  ::chmod(dir.c_str(), 0700);
  std::string d = dir.string();
  if (d.size() >= kPathCapacity) return fail("crash folder path too long", ErrorKind::Io);
  std::memcpy(g_dir, d.data(), d.size());
  g_dir_len = d.size();
  // A second pass beyond this point would save our own handler into g_previous, and uninstall()
  // could no longer restore the original actions.
  if (g_installed.exchange(true)) return ok();
  // The first backtrace() loads the unwinder; do it now, not inside the handler.
  void* warm[2];
  ::backtrace(warm, 2);
  g_altstack.resize(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
  stack_t ss{};
  ss.ss_sp = g_altstack.data();
  ss.ss_size = g_altstack.size();
  ::sigaltstack(&ss, nullptr);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction sa{};
    sa.sa_sigaction = handler;
    // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no room
    // left.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kSignals[i], &sa, &g_previous[i]);
  }
  return ok();
}

void uninstall() {
  if (!g_installed.exchange(false)) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

void set_context(std::string_view event_json) {
  std::lock_guard lock(g_context_writer);
  int next = g_current.load() == 0 ? 1 : 0;
  // A text of 65536 bytes or more becomes an empty one, since JSON cut in the middle would not
  // parse.
  std::size_t n = event_json.size() < kContextCapacity ? event_json.size() : 0;
  // One line only: the reader splits on line breaks (the JSON writer never emits raw ones).
  std::memcpy(g_context[next].text, event_json.data(), n);
  g_context[next].size = n;
  g_current.store(next);
}

std::vector<CrashFile> collect(const std::filesystem::path& dir) {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".zncrash") continue;
    std::error_code tec;
    auto t = entry.last_write_time(tec);
    paths.emplace_back(t, entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<CrashFile> out;
  for (const auto& [t, path] : paths) {
    // A file that cannot be read is judged like an empty one.
    std::string text = platform::read_file(path).value_or(std::string());
    CrashFile file;
    file.path = path;
    bool ok_magic = text.starts_with(kMagic);
    std::istringstream lines(text);
    std::string line;
    bool in_symbols = false;
    while (ok_magic && std::getline(lines, line)) {
      if (line == "end") break;
      // Tested before the prefixes, so a symbol line that happens to begin with "frame " or
      // "signal " is not misread.
      if (in_symbols) {
        file.symbols.push_back(line);
      } else if (line.starts_with("context ")) {
        // The bounded reader: a crash file is a file on disk like any other.
        if (auto v = json::parse(std::string_view(line).substr(8))) file.context = std::move(*v);
      } else if (line.starts_with("signal ")) {
        file.signal = std::atoi(line.c_str() + 7);
      } else if (line.starts_with("frame ")) {
        file.frames.push_back(std::strtoull(line.c_str() + 6, nullptr, 16));
      } else if (line == "symbols") {
        in_symbols = true;
      }
    }
    if (!ok_magic || file.signal == 0) {
      std::filesystem::remove(path, ec);  // not ours or cut short before the signal: nothing to send
      continue;
    }
    out.push_back(std::move(file));
  }
  return out;
}

Event to_event(const CrashFile& file) {
  Event e;
  if (auto ctx = event_from_json(file.context)) e = std::move(*ctx);
  // Set after the context is moved in, like the fields below, so the crash's own values replace
  // those of the skeleton.
  e.event_id = new_event_id();
  std::error_code ec;
  // The file was written during the crash, so its modification time stands for the moment of the
  // crash, not that of this later run.
  auto mtime = std::filesystem::last_write_time(file.path, ec);
  e.timestamp = ec ? std::chrono::system_clock::now()
                   : std::chrono::file_clock::to_sys(mtime);
  e.level = Level::Fatal;
  std::string name(signal_name(file.signal));
  e.message = fmt::format("Fatal signal {}", name);
  ExceptionValue x;
  x.type = name;
  x.value = fmt::format("Fatal signal {} ({})", name, file.signal);
  x.mechanism = json::Value{{"type", "signalhandler"},
                            {"handled", false},
                            {"meta", json::Value{{"signal", json::Value{{"number", file.signal}, {"name", name}}}}}};
  json::Value frames = json::Value::array();
  // The service wants the outermost frame first.
  for (std::size_t i = file.frames.size(); i-- > 0;) {
    json::Value f = json::Value::object();
    f["instruction_addr"] = fmt::format("{:#x}", file.frames[i]);
    // Symbols pair with frames by position; a file cut short among the symbols has fewer, and the
    // remaining frames carry the address alone.
    if (i < file.symbols.size()) f["function"] = file.symbols[i];
    frames.push_back(std::move(f));
  }
  if (!frames.empty()) x.stacktrace = json::Value{{"frames", std::move(frames)}};
  e.exceptions.push_back(std::move(x));
  e.tags["crash.kind"] = "native";
  return e;
}

}  // namespace zandrel::observability::crash
