// How much a flood of tray calls from one bus client holds up the windows' main loop. The real tray
// (its StatusNotifier item and dbusmenu export on the session bus, the XEmbed icon beside them since no
// host runs) lives in this process under gtk_main; a second bus connection of ours floods it with one
// kind of call per phase, pipelined, while a probe thread posts a job to the main loop every 5 ms and
// notes how long each waited to run. Per phase it prints the calls sent, the time until every one was
// answered, how many were refused, how many reached the application, and the probe's longest and
// 99th-percentile wait: what a page's request to the core would have waited meanwhile.
// Needs a display and a session bus; tray_flood.sh gives it private ones.
//   tray_flood [--scale F] [--ids N]   (F multiplies the call counts, 1 giving the counts below; N is the
//                                       length of the id list, 1,000,000 unless given)

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "platform/main_loop.hpp"
#include "shell/gtk/tray.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<int> dashboards{0};

struct Actions final : zandrel::shell::TrayActions {
  zandrel::Status show_dashboard() override {
    dashboards.fetch_add(1);
    return zandrel::ok();
  }
  void quit() override {}
};

// The probe's waits, each with the time it was posted; written on the main loop, read after it ended.
struct Probe {
  struct Sample {
    Clock::time_point posted;
    Clock::duration wait;
  };
  std::vector<Sample> samples;
};

// One kind of call, sent `calls` times; none for a phase that only watches the loop.
struct Phase {
  std::string name;
  int calls = 0;
  const char* path = nullptr;
  const char* interface = nullptr;
  const char* method = nullptr;
  std::function<GVariant*()> args;
  // Filled in as it runs.
  Clock::time_point began, ended;
  int answered = 0, refused = 0, reached = 0;
};

struct Tally {
  int answered = 0;
  int refused = 0;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* tally = static_cast<Tally*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  ++tally->answered;
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) {
    ++tally->refused;
    g_error_free(error);
  }
}

GVariant* many_ids(std::size_t n) {
  std::vector<gint32> ids(n, 1);
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32));
}

constexpr const char* kMenu = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItem = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
const char* const kNoNames[] = {nullptr};

std::vector<Phase> phases(double scale, std::size_t ids) {
  const auto n = [scale](int count) { return std::max(1, static_cast<int>(count * scale)); };
  const auto click = [] { return g_variant_new("(ii)", 10, 10); };
  std::vector<Phase> out;
  out.push_back({"idle"});
  out.push_back({"GetGroupProperties, " + std::to_string(ids) + " ids", 1, kMenu, kMenuInterface, "GetGroupProperties",
                 [ids] { return g_variant_new("(@ai^as)", many_ids(ids), kNoNames); }});
  out.push_back({"GetLayout", n(20'000), kMenu, kMenuInterface, "GetLayout",
                 [] { return g_variant_new("(ii^as)", 0, -1, kNoNames); }});
  out.push_back({"ContextMenu", n(500), kItem, kItemInterface, "ContextMenu", click});
  out.push_back({"Activate", n(5'000), kItem, kItemInterface, "Activate", click});
  out.push_back({"Event clicked", n(5'000), kMenu, kMenuInterface, "Event",
                 [] { return g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u); }});
  out.push_back({"idle after"});
  return out;
}

// Runs every phase from this thread over a bus connection of its own, then ends the main loop.
void flood(const std::string& address, const std::string& dest, std::vector<Phase>& plan) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "tray_flood: no second bus connection: %s\n", error->message);
    std::exit(1);
  }
  // The tray settles first (the XEmbed icon goes up once the item knows no host shows it).
  std::this_thread::sleep_for(1s);
  for (auto& phase : plan) {
    const int before = dashboards.load();
    phase.began = Clock::now();
    if (phase.calls == 0) {
      std::this_thread::sleep_for(1s);
    } else {
      Tally tally;
      for (int i = 0; i < phase.calls; ++i) {
        g_dbus_connection_call(bus, dest.c_str(), phase.path, phase.interface, phase.method, phase.args(), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, on_reply, &tally);
      }
      while (tally.answered < phase.calls) g_main_context_iteration(context, TRUE);
      phase.answered = tally.answered;
      phase.refused = tally.refused;
    }
    phase.ended = Clock::now();
    // What the calls set off on the main loop has run once a job posted now has.
    std::this_thread::sleep_for(300ms);
    phase.reached = dashboards.load() - before;
  }
  g_object_unref(bus);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  std::size_t ids = 1'000'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0) scale = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--ids") == 0) ids = std::strtoul(argv[i + 1], nullptr, 10);
  }
  zandrel::log::init_from_env();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tray_flood: no display\n");
    return 1;
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr || session == nullptr) {
    std::fprintf(stderr, "tray_flood: no session bus\n");
    return 1;
  }
  const std::string dest = g_dbus_connection_get_unique_name(session);

  auto loop = zandrel::platform::create_main_loop_executor();
  Actions actions;
  Probe probe;
  std::vector<Phase> plan = phases(scale, std::max<std::size_t>(ids, 1));
  {
    zandrel::shell::Tray tray(actions, *loop);
    if (auto built = tray.setup(); !built) {
      std::fprintf(stderr, "tray_flood: no tray: %s\n", built.error().text().c_str());
      return 1;
    }
    std::atomic<bool> probing{true};
    std::thread prober([&] {
      while (probing.load()) {
        const auto posted = Clock::now();
        loop->post([&probe, posted] { probe.samples.push_back({posted, Clock::now() - posted}); });
        std::this_thread::sleep_for(5ms);
      }
    });
    std::thread flooder([&] {
      flood(address, dest, plan);
      probing.store(false);
      loop->post([] { gtk_main_quit(); });
    });
    gtk_main();
    flooder.join();
    prober.join();
    // The probes still queued run now, so none is lost.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    loop->close();
  }

  std::printf("%-34s %7s %12s %8s %8s %20s\n", "phase", "calls", "answered in", "refused", "reached",
              "loop wait max / p99");
  for (const auto& phase : plan) {
    std::vector<double> waits;
    for (const auto& s : probe.samples)
      if (s.posted >= phase.began && s.posted <= phase.ended) waits.push_back(ms(s.wait));
    std::sort(waits.begin(), waits.end());
    const double worst = waits.empty() ? 0 : waits.back();
    const double p99 = waits.empty() ? 0 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    char took[32] = "-";
    if (phase.calls > 0) std::snprintf(took, sizeof took, "%.0f ms", ms(phase.ended - phase.began));
    std::printf("%-34s %7d %12s %8d %8d %9.1f / %6.1f ms\n", phase.name.c_str(), phase.calls, took, phase.refused,
                phase.reached, worst, p99);
  }
  return 0;
}
