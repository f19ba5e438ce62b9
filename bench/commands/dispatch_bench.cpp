// Dispatch cost: a synchronous settings getter (lookup, decoding, body, result writing) on the calling
// thread, and an asynchronous command from request to reply through an idle task pool.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "commands/dispatcher.hpp"
#include "storage/config_state.hpp"

namespace zandrel::commands {
namespace {

void set_echo(const Services&, Request& r) { r.answer_ok("null"); }

void BM_SyncGetter(benchmark::State& state) {
  storage::ConfigState config(storage::config::Config::defaults(),
                              std::filesystem::temp_directory_path() / "zn-bench-commands-config.json");
  Services services;
  services.config_state = &config;
  InlineExecutor pool;
  Dispatcher dispatcher(services, pool);
  std::size_t bytes = 0;
  for (auto _ : state) {
    dispatcher.invoke(Request("get_input_gain", "{}", "main", [&](Reply r) { bytes += r.json.size(); }));
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_SyncGetter);

void BM_AsyncNoOpRoundTrip(benchmark::State& state) {
  // An asynchronous row answered by a no-op wrapper: measures the pool hand-off and the reply.
  WrapperTable table = wrappers();
  table[index_of("vocabulary_list")] = set_echo;
  Services services;
  ThreadPool pool("bench-task", 2);
  Dispatcher dispatcher(services, pool, table);
  std::mutex m;
  std::condition_variable cv;
  for (auto _ : state) {
    bool done = false;
    dispatcher.invoke(Request("vocabulary_list", "{}", "main", [&](Reply) {
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    }));
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
}
BENCHMARK(BM_AsyncNoOpRoundTrip);

}  // namespace
}  // namespace zandrel::commands
