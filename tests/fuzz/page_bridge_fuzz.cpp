// The page bridge's request messages. The first byte picks the caller (each of our windows showing our
// page, or a window showing a foreign page), the rest is the message. Whatever the message, every
// script the bridge runs is a call of the pages' IPC object whose arguments are plain JSON (so nothing
// the message holds is ever run as code), and a message with a request id is answered exactly once,
// even when the command's reply is called twice, also when it cannot be read whole.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "fuzz_check.hpp"
#include "shell/page_bridge.hpp"

using namespace zandrel;
using namespace zandrel::shell;

namespace {

struct Commands final : CommandSink {
  std::vector<Reply> replies;
  void invoke(std::string, json::Value, std::string, Reply reply) override { replies.push_back(std::move(reply)); }
};

struct Host final : ShellHost {
  std::vector<Reply> replies;
  std::vector<std::string> scripts;
  void run(ShellOperation, const std::string&, const json::Value&, Reply reply) override {
    replies.push_back(std::move(reply));
  }
  void run_script(const std::string&, std::uint64_t, std::string script) override { scripts.push_back(std::move(script)); }
  void deliver_event(const std::string&, std::string, std::string script) override { scripts.push_back(std::move(script)); }
  void take_events(const std::string&, std::uint64_t, std::vector<std::string>) override {}
};

// The arguments of "window.__ZANDREL_IPC__.<call>(…)" as a JSON array, or none.
std::optional<json::Value> call_arguments(std::string_view script, std::string_view call) {
  const std::string prefix = "window.__ZANDREL_IPC__." + std::string(call) + "(";
  if (!script.starts_with(prefix) || !script.ends_with(")")) return std::nullopt;
  script.remove_prefix(prefix.size());
  script.remove_suffix(1);
  auto args = json::parse("[" + std::string(script) + "]");
  if (!args) return std::nullopt;
  return *args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Caller kCallers[] = {
      {"main", "zandrel-app://localhost/index.html", 1},
      {"dashboard", "zandrel-app://localhost/index.html#settings", 2},
      {"main", "https://example.com/", 3},
  };
  const Caller& caller = kCallers[data[0] % 3];
  const std::string_view text = fuzz::as_text(data + 1, size - 1);

  Commands commands;
  Host host;
  PageBridge bridge(commands, host, BridgeSettings{"deb"});
  bridge.on_message(caller, text);
  for (auto& r : commands.replies) {
    r(true, "null");
    r(false, "\"again\"");
  }
  for (auto& r : host.replies) {
    r(true, "{\"a\":\"</script>\\\");\"}");
    r(true, "null");
  }

  // The id a page waits on: the request's, or for a text that cannot be read whole (nested too deeply,
  // say) the one it begins with, as our pages' requests do.
  std::optional<std::uint64_t> id;
  if (auto parsed = json::parse(text); !parsed) {
    id = leading_request_id(text);
  } else if (parsed->is_object() && parsed->contains("id")) {
    const auto& v = (*parsed)["id"];
    if (v.is_number_unsigned() && v.get<std::uint64_t>() != 0) id = v.get<std::uint64_t>();
  }
  std::size_t answers = 0;
  for (const auto& script : host.scripts) {
    if (auto reply = call_arguments(script, "reply")) {
      ++answers;
      FUZZ_CHECK(reply->size() == 3);
      FUZZ_CHECK(id && (*reply)[0] == *id);
      FUZZ_CHECK((*reply)[1].is_boolean() && (*reply)[2].is_string());
      FUZZ_CHECK(json::parse((*reply)[2].get<std::string>()).has_value());
    } else {
      auto event = call_arguments(script, "event");
      FUZZ_CHECK(event && event->size() == 2 && (*event)[0].is_string() && (*event)[1].is_string());
    }
  }
  FUZZ_CHECK(answers == (id ? 1u : 0u));
  return 0;
}
