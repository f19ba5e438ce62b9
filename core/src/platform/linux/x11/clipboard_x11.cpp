// The clipboard on X11. An owner thread with its own hidden window and connection answers selection
// requests for as long as we own CLIPBOARD (and PRIMARY when asked); texts above the server's plain
// request limit go out in INCR chunks. Reads use a second connection, as another program would.
//
// Each read is its own conversion request: it carries a fresh server timestamp and names a property
// of its own (one of a small ring), and only the answer naming that property (or refusing) with that
// time is taken; owners that leave the time at CurrentTime are matched on the property alone. An
// answer that comes after its read gave up is dropped and its property deleted, so it never answers
// a later read.

#include "platform/linux/x11/x11_common.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "platform/clipboard.hpp"

namespace zandrel::platform {

namespace {

using x11::trapped;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "zandrel_desktop_lib::platform::clipboard";
constexpr auto kTransferIdle = std::chrono::seconds(5);
// Properties the reads take in turn; a late answer can only land on one a later read is not using.
constexpr std::size_t kReplySlots = 8;

std::string to_latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
      i += 2;
    } else {
      out.push_back('?');
      ++i;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

struct Atoms {
  Atom clipboard, primary, targets, utf8_string, text_plain_utf8, text, string, incr, atom_type;
  explicit Atoms(Display* d)
      : clipboard(x11::atom(d, "CLIPBOARD")),
        primary(XA_PRIMARY),
        targets(x11::atom(d, "TARGETS")),
        utf8_string(x11::atom(d, "UTF8_STRING")),
        text_plain_utf8(x11::atom(d, "text/plain;charset=utf-8")),
        text(x11::atom(d, "TEXT")),
        string(XA_STRING),
        incr(x11::atom(d, "INCR")),
        atom_type(XA_ATOM) {}
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(Display* owner, Display* reader, int wake_fd)
      : owner_(owner), reader_(reader), wake_fd_(wake_fd), owner_atoms_(owner), reader_atoms_(reader) {
    owner_window_ = XCreateSimpleWindow(owner_, DefaultRootWindow(owner_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(owner_, owner_window_, PropertyChangeMask);
    reader_window_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(reader_, reader_window_, PropertyChangeMask);
    for (std::size_t i = 0; i < kReplySlots; ++i)
      reply_properties_[i] = x11::atom(reader_, ("ZANDREL_SELECTION_" + std::to_string(i)).c_str());
    stamp_property_ = x11::atom(reader_, "ZANDREL_TIMESTAMP");
    const long max_units = XMaxRequestSize(owner_);
    chunk_ = static_cast<std::size_t>(std::max(4096L, max_units * 4 - 256));
    XFlush(owner_);
    XFlush(reader_);
    thread_ = std::thread([this] { set_thread_name("zn-clipboard"); run(); });
  }

  ~X11Clipboard() override {
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    XDestroyWindow(owner_, owner_window_);
    XDestroyWindow(reader_, reader_window_);
    XCloseDisplay(owner_);
    XCloseDisplay(reader_);
    close(wake_fd_);
  }
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  zandrel::Status set_text(std::string_view text, Selection selection) override {
    {
      std::lock_guard lock(owner_mutex_);
      data_ = std::make_shared<const std::string>(text);
      const Atoms& a = owner_atoms_;
      XSetSelectionOwner(owner_, a.clipboard, owner_window_, CurrentTime);
      owns_clipboard_ = XGetSelectionOwner(owner_, a.clipboard) == owner_window_;
      owns_primary_ = false;
      if (selection == Selection::ClipboardAndPrimary) {
        XSetSelectionOwner(owner_, a.primary, owner_window_, CurrentTime);
        owns_primary_ = XGetSelectionOwner(owner_, a.primary) == owner_window_;
      }
      XFlush(owner_);
      if (!owns_clipboard_ || (selection == Selection::ClipboardAndPrimary && !owns_primary_)) {
        return fail("another program kept the clipboard", ErrorKind::Unavailable);
      }
    }
    wake();
    return ok();
  }

  std::optional<std::uint64_t> texts_served() const override { return texts_served_.load(); }

  Result<std::string> get_text(std::chrono::milliseconds timeout, std::size_t max_bytes) override {
    std::lock_guard lock(reader_mutex_);
    const Atoms& a = reader_atoms_;
    drop_pending_reader_events();
    const Atom property = reply_properties_[next_slot_];
    next_slot_ = (next_slot_ + 1) % kReplySlots;
    XDeleteProperty(reader_, reader_window_, property);
    // One deadline for the whole read: an owner that answers in INCR pieces gets no more time per piece.
    const auto deadline = Clock::now() + timeout;
    const auto stamp = server_time(deadline, property);
    if (!stamp) return fail("no answer from the display", ErrorKind::Timeout);
    XConvertSelection(reader_, a.clipboard, a.utf8_string, property, reader_window_, *stamp);
    XFlush(reader_);
    XEvent ev{};
    if (!wait_reader_event(deadline, property, ev, [&](const XEvent& e) {
          return e.type == SelectionNotify && answers(e.xselection, property, *stamp);
        })) {
      return fail("no answer from the clipboard owner", ErrorKind::Timeout);
    }
    if (ev.xselection.property == None) return fail("the clipboard holds no text", ErrorKind::NotFound);
    const auto too_large = [&] { return fail(fmt::format("the clipboard holds more than {} bytes", max_bytes)); };
    auto first = x11::read_property(reader_, reader_window_, property, true, max_bytes);
    XFlush(reader_);
    if (!first) return fail("the clipboard answer could not be read", ErrorKind::NotFound);
    if (first->type != a.incr) {
      if (first->format != 8) return fail("the clipboard answer is not text", ErrorKind::NotFound);
      if (first->cut || first->bytes.size() > max_bytes) {
        XDeleteProperty(reader_, reader_window_, property);  // the server need not keep it for us
        return too_large();
      }
      return std::string(first->bytes.begin(), first->bytes.end());
    }
    // The INCR announcement is a lower bound of the size: one above the limit ends the read at once.
    // A piece that passes the limit is left undeleted, which tells the owner to send no more.
    if (first->format == 32 && first->items >= 1) {
      unsigned long announced = 0;
      std::memcpy(&announced, first->bytes.data(), sizeof announced);
      if (announced > max_bytes) return too_large();
    }
    std::string out;
    for (;;) {
      if (!wait_reader_event(deadline, property, ev, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
          })) {
        return fail("the clipboard owner did not finish sending in time", ErrorKind::Timeout);
      }
      auto chunk = x11::read_property(reader_, reader_window_, property, true, max_bytes - out.size());
      XFlush(reader_);
      if (!chunk) return fail("the clipboard answer could not be read", ErrorKind::NotFound);
      if (chunk->items == 0) return out;
      if (chunk->cut || chunk->bytes.size() > max_bytes - out.size()) return too_large();
      out.append(chunk->bytes.begin(), chunk->bytes.end());
    }
  }

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point last_activity;
  };

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  }

  // The answer to the request made at `stamp` into `property`.
  bool answers(const XSelectionEvent& e, Atom property, Time stamp) const {
    return e.selection == reader_atoms_.clipboard && e.requestor == reader_window_ &&
           (e.time == stamp || e.time == CurrentTime) && (e.property == property || e.property == None);
  }

  bool is_reply_property(Atom atom) const {
    return std::find(reply_properties_.begin(), reply_properties_.end(), atom) != reply_properties_.end();
  }

  // Deletes the answer to an earlier read that came after it gave up (`current` is the one read
  // waiting now, None between reads). The later pieces of a late INCR answer are left where they are:
  // deleting each would ask for the next, and an owner that streams without end would be fed for as
  // long as we read; left alone, the owner stops at the first piece and gives up on its own time-out.
  void drop_if_stale(const XEvent& e, Atom current) {
    Atom stale = None;
    if (e.type == SelectionNotify && e.xselection.requestor == reader_window_) stale = e.xselection.property;
    if (stale != None && stale != current && is_reply_property(stale)) XDeleteProperty(reader_, reader_window_, stale);
  }

  void drop_pending_reader_events() {
    XSync(reader_, False);
    XEvent ev{};
    while (XPending(reader_) > 0) {
      XNextEvent(reader_, &ev);
      drop_if_stale(ev, None);
    }
  }

  // The server's current time, from the notice of a zero-length append to a property of our own.
  std::optional<Time> server_time(Clock::time_point deadline, Atom current) {
    const unsigned char nothing = 0;
    XChangeProperty(reader_, reader_window_, stamp_property_, reader_atoms_.string, 8, PropModeAppend, &nothing, 0);
    XFlush(reader_);
    XEvent ev{};
    if (!wait_reader_event(deadline, current, ev, [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == reader_window_ && e.xproperty.atom == stamp_property_;
        })) {
      return std::nullopt;
    }
    return ev.xproperty.time;
  }

  // Waits for the event `match` accepts; every other event is dropped (stale answers deleted).
  template <class Match>
  bool wait_reader_event(Clock::time_point deadline, Atom current, XEvent& out, Match match) {
    for (;;) {
      while (XPending(reader_) > 0) {
        XNextEvent(reader_, &out);
        if (match(out)) return true;
        drop_if_stale(out, current);
      }
      XFlush(reader_);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(reader_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
  }

  void run() noexcept {
    try {
      while (!stop_.load()) {
        bool waiting_transfers = false;
        {
          std::lock_guard lock(owner_mutex_);
          XEvent ev{};
          while (XPending(owner_) > 0) {
            XNextEvent(owner_, &ev);
            handle(ev);
          }
          expire_transfers();
          waiting_transfers = !transfers_.empty();
        }
        pollfd fds[2] = {{ConnectionNumber(owner_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        poll(fds, 2, waiting_transfers ? 1000 : -1);
        if ((fds[1].revents & POLLIN) != 0) {
          std::uint64_t drained = 0;
          [[maybe_unused]] auto n = read(wake_fd_, &drained, sizeof drained);
        }
      }
    } catch (...) {
      log::error(kLog, "Clipboard owner thread stopped after an unexpected failure");
    }
  }

  void handle(const XEvent& ev) {
    const Atoms& a = owner_atoms_;
    if (ev.type == SelectionClear) {
      if (ev.xselectionclear.selection == a.clipboard) owns_clipboard_ = false;
      if (ev.xselectionclear.selection == a.primary) owns_primary_ = false;
      if (!owns_clipboard_ && !owns_primary_) data_.reset();
    } else if (ev.type == SelectionRequest) {
      answer(ev.xselectionrequest);
    } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
      continue_transfer(ev.xproperty.window, ev.xproperty.atom);
    }
  }

  void answer(const XSelectionRequestEvent& req) {
    const Atoms& a = owner_atoms_;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = req.display;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    const Atom property = req.property == None ? req.target : req.property;
    const bool owned = (req.selection == a.clipboard && owns_clipboard_) || (req.selection == a.primary && owns_primary_);
    // The requestor may vanish at any moment.
    (void)trapped(owner_, [&] { reply_to(req, owned, property, reply); });
  }

  void reply_to(const XSelectionRequestEvent& req, bool owned, Atom property, XEvent& reply) {
    const Atoms& a = owner_atoms_;
    if (owned && data_) {
      if (req.target == a.targets) {
        const Atom list[] = {a.targets, a.utf8_string, a.text_plain_utf8, a.string, a.text};
        XChangeProperty(owner_, req.requestor, property, a.atom_type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), static_cast<int>(std::size(list)));
        reply.xselection.property = property;
      } else if (req.target == a.utf8_string || req.target == a.text_plain_utf8 || req.target == a.text) {
        send_data(req.requestor, property, req.target == a.text ? a.utf8_string : req.target, data_);
        reply.xselection.property = property;
        texts_served_.fetch_add(1);
      } else if (req.target == a.string) {
        send_data(req.requestor, property, a.string, std::make_shared<const std::string>(to_latin1(*data_)));
        reply.xselection.property = property;
        texts_served_.fetch_add(1);
      }
    }
    XSendEvent(owner_, req.requestor, False, NoEventMask, &reply);
  }

  void send_data(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data) {
    if (data->size() <= chunk_) {
      XChangeProperty(owner_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
      return;
    }
    XSelectInput(owner_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data->size());
    XChangeProperty(owner_, requestor, property, owner_atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0, Clock::now()});
  }

  void continue_transfer(Window requestor, Atom property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (it == transfers_.end()) return;
    const std::size_t n = std::min(chunk_, it->data->size() - it->offset);
    (void)trapped(owner_, [&] {
      XChangeProperty(owner_, requestor, property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
    });
    it->offset += n;
    it->last_activity = Clock::now();
    if (n == 0) {  // the empty property that ends the transfer has gone out
      transfers_.erase(it);
      if (std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; }))
        (void)trapped(owner_, [&] { XSelectInput(owner_, requestor, NoEventMask); });
    }
  }

  void expire_transfers() {
    const auto now = Clock::now();
    transfers_.remove_if([&](const Transfer& t) { return now - t.last_activity > kTransferIdle; });
  }

  Display* owner_;
  Display* reader_;
  int wake_fd_;
  Atoms owner_atoms_;
  Atoms reader_atoms_;
  Window owner_window_ = None;
  Window reader_window_ = None;
  std::size_t chunk_ = 0;

  std::mutex owner_mutex_;  // every Xlib call on owner_, and the fields below
  std::shared_ptr<const std::string> data_;
  bool owns_clipboard_ = false;
  std::atomic<std::uint64_t> texts_served_{0};  // text answers sent (read on other threads)
  bool owns_primary_ = false;
  std::list<Transfer> transfers_;

  std::mutex reader_mutex_;  // every Xlib call on reader_, and the fields below
  std::array<Atom, kReplySlots> reply_properties_{};
  Atom stamp_property_ = None;
  std::size_t next_slot_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<Clipboard>> create_system_clipboard() {
  ZN_TRY_ASSIGN(Display* owner, x11::open_display());
  auto reader = x11::open_display();
  if (!reader) {
    XCloseDisplay(owner);
    return fail(reader.error());
  }
  const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    XCloseDisplay(owner);
    XCloseDisplay(*reader);
    return fail("cannot create the clipboard thread's wake-up descriptor", ErrorKind::Unavailable);
  }
  return std::unique_ptr<Clipboard>(std::make_unique<X11Clipboard>(owner, *reader, wake_fd));
}

}  // namespace zandrel::platform
