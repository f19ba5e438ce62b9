#include "platform/linux/x11/lend_guard.hpp"

#include <X11/extensions/XKBproto.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zandrel::platform::x11 {

namespace {

constexpr std::string_view kLog = "zandrel_desktop_lib::injection::windows";

// ---- the keyboard map ----

std::uint64_t fnv1a(std::uint64_t h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// A digest of every key but `code`: the lend changes that key only, so a map that still has this
// digest is the map the lend was made on.
std::uint64_t others_digest(XkbDescPtr xkb, KeyCode code) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
    if (k == code) continue;
    const KeyEntry e = read_key(xkb, static_cast<KeyCode>(k));
    h = fnv1a(h, static_cast<std::uint64_t>(k));
    h = fnv1a(h, e.group_info);
    h = fnv1a(h, e.width);
    for (int t : e.types) h = fnv1a(h, static_cast<std::uint64_t>(t));
    for (KeySym s : e.syms) h = fnv1a(h, s);
  }
  return h;
}

// ---- the record ----

// When the process started, in clock ticks since boot (/proc/PID/stat, field 22); none when it does
// not run. With the process id it names one process: a later one that got the same id started later.
std::optional<std::uint64_t> process_start(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const auto close = stat.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return std::nullopt;
  std::uint64_t start = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), start);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return start;
}

// The record's text, when it is a regular file of this user's own (a record someone else could have
// put there is never acted on). Opened without waiting: a FIFO in its place would hold the start until
// someone wrote to it.
std::optional<std::string> read_own_record(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) {
    if (fd.error() != ENOENT) log::warn(kLog, "The lent key's record {} cannot be opened ({}): left alone",
                                        path.string(), os_error_text(fd.error()));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_size > 64 * 1024) {
    log::warn(kLog, "The lent key's record {} is not a file of this user's own: left alone", path.string());
    return std::nullopt;
  }
  auto text = read_all(fd->get(), static_cast<std::size_t>(st.st_size));
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The process dies with the key lent only if it dies at once, which loses nothing written: a machine
// that stops takes the X server's map along, so the record needs no fsync.
bool write_record(const std::filesystem::path& path, const LendRecord& r) {
  const auto tmp = path.string() + ".tmp-" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  auto fd = open_fd(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!fd) return false;
  const bool written = write_all(fd->get(), format_record(r)).has_value() && fd->close().has_value();
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// ---- the crash hook ----

constexpr std::array kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSYS};
constexpr std::size_t kRequestCapacity = 4096;
constexpr std::size_t kPathCapacity = 4096;

// What the handler needs, made before the lend: no allocation, no Xlib, no lock in the handler.
struct CrashRestore {
  std::atomic<bool> armed{false};
  int fd = -1;
  alignas(4) unsigned char request[kRequestCapacity];
  std::size_t request_size = 0;
  char record[kPathCapacity];
  struct sigaction previous[kFatalSignals.size()];
};
CrashRestore g_restore;
std::atomic<bool> g_hook_taken{false};  // one armed lend at a time in the process

bool write_fully(int fd, const unsigned char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Writes the request that gives the key back and waits (a little) until the server has done it: a
// server that finds the connection closed along with the data may drop the data unread, so the
// process must not die before. A GetInputFocus after it has an answer, and the server answers in
// order.
bool give_back_now() {
  constexpr unsigned char kGetInputFocus[] = {43, 0, 1, 0};
  if (!write_fully(g_restore.fd, g_restore.request, g_restore.request_size) ||
      !write_fully(g_restore.fd, kGetInputFocus, sizeof kGetInputFocus)) {
    return false;
  }
  unsigned char packet[32];
  std::size_t have = 0;
  for (int waits = 0; waits < 20;) {
    pollfd fd{g_restore.fd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ++waits;
      continue;
    }
    const ssize_t n = ::read(g_restore.fd, packet + have, sizeof packet - have);
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
    if (have < sizeof packet) continue;
    if (packet[0] == 1) return true;  // the answer; errors and events come as 32 bytes too
    have = 0;
  }
  return false;
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  if (g_restore.armed.exchange(false)) {
    if (give_back_now()) ::unlink(g_restore.record);
  }
  // On to the handler that was there before (the crash reporter's), or the default action.
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] != sig) continue;
    const struct sigaction& before = g_restore.previous[i];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
      before.sa_sigaction(sig, info, context);
      return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
      before.sa_handler(sig);
      return;
    }
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// The XkbSetMap request that sets `entry` on `code`, as XkbChangeMap sends it for one key's symbols.
// (Each field as Xlib fills it: the server checks the key code range against the map's own.)
std::size_t build_set_key_request(unsigned char* out, std::size_t capacity, int opcode, XkbDescPtr xkb, KeyCode code,
                                  const KeyEntry& entry) {
  const std::size_t size = sz_xkbSetMapReq + sz_xkbSymMapWireDesc + 4 * entry.syms.size();
  if (size > capacity || size / 4 > 0xFFFF) return 0;
  std::memset(out, 0, size);
  xkbSetMapReq req{};
  req.reqType = static_cast<CARD8>(opcode);
  req.xkbReqType = X_kbSetMap;
  req.length = static_cast<CARD16>(size / 4);
  req.deviceSpec = static_cast<CARD16>(xkb->device_spec);
  req.present = XkbKeySymsMask;
  req.flags = XkbSetMapRecomputeActions;
  req.minKeyCode = xkb->min_key_code;
  req.maxKeyCode = xkb->max_key_code;
  req.firstKeySym = code;
  req.nKeySyms = 1;
  req.totalSyms = static_cast<CARD16>(entry.syms.size());
  std::memcpy(out, &req, sz_xkbSetMapReq);
  xkbSymMapWireDesc wire{};
  for (int g = 0; g < XkbNumKbdGroups; ++g) wire.ktIndex[g] = static_cast<CARD8>(entry.types[g]);
  wire.groupInfo = entry.group_info;
  wire.width = entry.width;
  wire.nSyms = static_cast<CARD16>(entry.syms.size());
  std::memcpy(out + sz_xkbSetMapReq, &wire, sz_xkbSymMapWireDesc);
  for (std::size_t i = 0; i < entry.syms.size(); ++i) {
    const auto sym = static_cast<CARD32>(entry.syms[i]);
    std::memcpy(out + sz_xkbSetMapReq + sz_xkbSymMapWireDesc + 4 * i, &sym, 4);
  }
  return size;
}

}  // namespace

KeyEntry read_key(XkbDescPtr xkb, KeyCode code) {
  KeyEntry e;
  const auto& entry = xkb->map->key_sym_map[code];
  e.group_info = entry.group_info;
  e.width = entry.width;
  std::copy(std::begin(entry.kt_index), std::end(entry.kt_index), std::begin(e.types));
  const KeySym* syms = XkbKeySymsPtr(xkb, code);
  e.syms.assign(syms, syms + XkbKeyNumSyms(xkb, code));
  return e;
}

bool write_key(XkbDescPtr xkb, KeyCode code, const KeyEntry& e) {
  // Xlib sends width × groups symbols from the array sized here: they must be the same number.
  if (!well_formed(e)) return false;
  KeySym* syms = XkbResizeKeySyms(xkb, code, static_cast<int>(e.syms.size()));
  if (syms == nullptr) return false;
  auto& entry = xkb->map->key_sym_map[code];
  std::copy(std::begin(e.types), std::end(e.types), std::begin(entry.kt_index));
  entry.group_info = e.group_info;
  entry.width = e.width;
  std::copy(e.syms.begin(), e.syms.end(), syms);
  return true;
}

bool fits_map(XkbDescPtr xkb, const KeyEntry& e) {
  if (!well_formed(e) || xkb->map == nullptr) return false;
  const int groups = XkbNumGroups(e.group_info);
  int widest = 0;
  for (int g = 0; g < groups; ++g) {
    if (e.types[g] >= xkb->map->num_types) return false;
    widest = std::max(widest, static_cast<int>(xkb->map->types[e.types[g]].num_levels));
  }
  // A key without groups has no symbols, whatever width it names.
  return groups == 0 || e.width == widest;
}

bool send_key(Display* display, XkbDescPtr xkb, KeyCode code) {
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = code;
  changes.num_key_syms = 1;
  return trapped(display, [&] { XkbChangeMap(display, xkb, &changes); });
}

std::optional<std::filesystem::path> lend_record_path(Display* display) {
  auto dir = paths::private_temp_dir();
  if (!dir) {
    log::warn(kLog, "No private folder for the lent key's record: {}", dir.error().text());
    return std::nullopt;
  }
  const char* name = DisplayString(display);
  return *dir / record_file_name(::getuid(), name != nullptr ? name : "");
}

std::unique_ptr<LendGuard> LendGuard::create(Display* display) { return std::unique_ptr<LendGuard>(new LendGuard(display)); }

// Opened at the first lend only: most layouts never lend a key.
bool LendGuard::open_crash_connection() {
  if (crash_connection_ != nullptr) return true;
  if (tried_) return false;
  tried_ = true;
  auto opened = open_display();
  if (!opened) return false;
  int event = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  // The extension is taken into use now: the handler can only write, never wait for an answer.
  if (!XkbQueryExtension(*opened, &xkb_opcode_, &event, &error, &major, &minor)) {
    XCloseDisplay(*opened);
    return false;
  }
  XSync(*opened, False);
  crash_connection_ = *opened;
  return true;
}

LendGuard::~LendGuard() {
  disarm();
  if (crash_connection_ != nullptr) XCloseDisplay(crash_connection_);
}

void LendGuard::arm(XkbDescPtr xkb, KeyCode code, const KeyEntry& saved, const KeyEntry& lent) {
  if (auto path = lend_record_path(display_)) {
    const auto start = process_start(::getpid());
    LendRecord r{::getpid(), start.value_or(0), code, saved, lent, 0};
    r.others = others_digest(xkb, code);
    if (write_record(*path, r)) {
      record_ = *path;
    } else {
      log::warn(kLog, "Could not write the lent key's record; a crash now would leave the key lent");
    }
  }
  if (!open_crash_connection() || g_hook_taken.exchange(true)) return;
  const std::string record = record_ ? record_->string() : std::string();
  const std::size_t size = build_set_key_request(g_restore.request, kRequestCapacity, xkb_opcode_, xkb, code, saved);
  if (size == 0 || record.size() >= kPathCapacity) {
    g_hook_taken.store(false);
    return;
  }
  g_restore.request_size = size;
  g_restore.fd = ConnectionNumber(crash_connection_);
  std::memcpy(g_restore.record, record.c_str(), record.size() + 1);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kFatalSignals[i], &sa, &g_restore.previous[i]);
  }
  g_restore.armed.store(true);
  hooked_ = true;
}

void LendGuard::disarm(Key key) {
  if (hooked_) {
    g_restore.armed.store(false);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
      ::sigaction(kFatalSignals[i], &g_restore.previous[i], nullptr);
    hooked_ = false;
    g_hook_taken.store(false);
  }
  if (record_ && key == Key::Back) {
    std::error_code ec;
    std::filesystem::remove(*record_, ec);
  }
  record_.reset();
}

void repair_lent_key(Display* display) {
  const auto path = lend_record_path(display);
  if (!path) return;
  const auto text = read_own_record(*path);
  if (!text) return;
  const auto record = parse_record(*text);
  const auto remove = [&] {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  };
  if (!record) {
    log::warn(kLog, "The lent key's record is unreadable; removed");
    remove();
    return;
  }
  // A process that still runs is in its own lend and gives the key back itself.
  if (const auto start = process_start(record->pid); start && *start == record->start) return;
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return;
  if (record->code < xkb->min_key_code || record->code > xkb->max_key_code) {
    remove();
  } else if (read_key(xkb, record->code) != record->lent || others_digest(xkb, record->code) != record->others) {
    log::info(kLog, "Key code {} was lent by a run that ended inside a paste, but the keyboard map changed since: "
              "left as it is", static_cast<unsigned>(record->code));
    remove();
  } else if (!fits_map(xkb, record->saved)) {
    // Not a key this map can hold (a damaged or forged record): the server would refuse it at every start.
    log::warn(kLog, "Key code {} was left lent, but its record holds a key this keyboard map cannot take; removed",
              static_cast<unsigned>(record->code));
    remove();
  } else if (write_key(xkb, record->code, record->saved) && send_key(display, xkb, record->code)) {
    log::info(kLog, "Key code {} was left lent by a run that ended inside a paste: given back",
              static_cast<unsigned>(record->code));
    remove();
  } else {
    log::warn(kLog, "Key code {} was left lent by a run that ended inside a paste and could not be given back",
              static_cast<unsigned>(record->code));
  }
  XSync(display, False);
  XkbFreeKeyboard(xkb, 0, True);
}

}  // namespace zandrel::platform::x11
