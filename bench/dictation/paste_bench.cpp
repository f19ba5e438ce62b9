// Paste latency on a private X desktop (Xvfb + openbox): from `inject_text` to the text showing in our
// GTK text window, with the window already remembered as the target. Goal: p95 under 20 ms.

#include <benchmark/benchmark.h>

#include "base/clock.hpp"
#include "dictation/injection.hpp"
#include "percentiles.hpp"
#include "desktop_harness.hpp"

namespace zandrel::dictation {
namespace {

using namespace std::chrono_literals;

// Two spans are timed from the same start: the inject_text call alone, and that call plus the wait
// until the text window's file equals everything pasted so far. Timing begins only once the window
// has written its id to a file and that id is the foreground window. A setup step or paste that
// fails ends the run with an error, before any percentiles are reported.
void BM_PasteIntoGtkWindow(benchmark::State& state) {
  system_test::XDesktop desktop;
  if (!desktop.ok()) return state.SkipWithError("Xvfb and openbox did not start");
  auto windows = platform::create_system_window_system();
  auto keys = platform::create_system_input_injector();
  auto clipboard = platform::create_system_clipboard();
  if (!windows || !keys || !clipboard) return state.SkipWithError("no X services");
  const auto text_file = desktop.dir() / "bench.txt";
  const auto id_file = desktop.dir() / "bench.id";
  desktop.start({ZN_TEXT_TARGET, text_file.string(), id_file.string(), "bench"});
  platform::WindowId window = 0;
  if (!system_test::wait_until(
          [&] {
            // The file may be absent or still empty while the window starts; both mean poll again.
            auto s = system_test::slurp(id_file);
            if (!s || s->empty()) return false;
            window = std::stoull(*s);
            return (*windows)->foreground_window() == window;
          },
          10s))
    return state.SkipWithError("text window never came to the front");

  ForegroundTarget target;
  WorkLatch captures;
  Delivery delivery{**windows, **keys, **clipboard, SystemClock::instance(), target, captures,
                    [](std::string_view) -> Result<std::filesystem::path> { return fail("no hand-off here"); }};
  zandrel::bench::Percentiles times;
  zandrel::bench::Percentiles call_times;  // inject_text alone (clipboard, read-back, keys)
  std::string expected;
  int n = 0;
  for (auto _ : state) {
    const std::string piece = " word" + std::to_string(++n);
    expected += piece;
    // Set again before each paste, outside the timed span, so no iteration depends on what the
    // last call left here.
    target.saved = window;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = inject_text(delivery, piece);
    call_times.add(std::chrono::steady_clock::now() - t0);
    // The whole text is compared, so the third pass needs " word1 word2 word3"; a failed call
    // skips the wait.
    const bool landed = r && system_test::wait_until([&] { return system_test::slurp(text_file) == expected; }, 2s, 200us);
    times.add(std::chrono::steady_clock::now() - t0);
    if (!landed) return state.SkipWithError("the text did not land");
  }
  times.report(state);
  // The prefix keeps these counters from overwriting the ones just reported.
  call_times.report(state, "call_");
}
BENCHMARK(BM_PasteIntoGtkWindow)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
}  // namespace zandrel::dictation
