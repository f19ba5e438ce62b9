// Starts the reporting client with a crash folder, sets a few tags, and dies of SIGSEGV. Used by the
// delivery tests to prove that a real crash is reported at the next start.
//
//   zn_crash_helper <crash folder>

#include <csignal>
#include <cstdio>

#include "observability/client.hpp"
#include "observability/observability.hpp"

int main(int argc, char** argv) {
  using namespace zandrel::observability;
  if (argc != 2) {
    std::fprintf(stderr, "usage: zn_crash_helper <crash folder>\n");
    return 2;
  }
  ClientOptions options;
  // Nothing is sent by this process: its envelopes stay in memory.
  options.dsn = "http://key@127.0.0.1:9/1";
  options.transport = std::make_shared<RecordingTransport>();
  options.crash_dir = argv[1];
  options.auto_session = false;
  auto client = Client::create(options);
  if (!client) return 3;
  set_client(*client);
  (*client)->start();
  set_release_tags("unknown");
  tag_transcription_setup("local", "base");
  std::raise(SIGSEGV);
  return 4;  // not reached
}
