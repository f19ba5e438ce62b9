// Every command's argument decoding, through the dispatcher as the page bridge reaches it. The first
// byte picks the command, the second whether the rest goes as the JSON argument text or as a raw byte
// body; the services are empty, so a body never runs past the first piece of state it needs. What must
// hold, whatever the arguments:
//   - a command of the catalogue is taken and answered exactly once (the task pool runs in place);
//   - the answer is JSON, and a failure is a JSON string;
//   - a decoding failure names one of the command's own argument keys and the command, in the
//     "invalid args `{key}` for command `{command}`: {reason}" form.

#include <string>

#include "base/executor.hpp"
#include "base/json.hpp"
#include "commands/dispatcher.hpp"
#include "commands/names.hpp"
#include "fuzz_check.hpp"

using namespace zandrel;
using namespace zandrel::commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const CommandInfo& command = kCommands[data[0] % kCommandCount];
  const bool raw = (data[1] & 1) != 0;
  const std::string_view rest = fuzz::as_text(data + 2, size - 2);

  static const Services services;
  static InlineExecutor pool;
  Dispatcher dispatcher(services, pool);
  int answers = 0;
  Reply answer;
  auto reply = [&](Reply r) {
    ++answers;
    answer = std::move(r);
  };
  const std::string name(command.name);
  const bool taken = raw ? dispatcher.invoke(Request(name, RawBytes{{rest.begin(), rest.end()}}, "dashboard", reply))
                         : dispatcher.invoke(Request(name, std::string(rest), "dashboard", reply));
  FUZZ_CHECK(taken);
  FUZZ_CHECK(answers == 1);
  const auto value = json::parse(answer.json);
  FUZZ_CHECK(value.has_value());
  if (!answer.ok) FUZZ_CHECK(value->is_string());
  if (answer.ok || !value->is_string()) return 0;

  const std::string text = value->get<std::string>();
  if (text.starts_with("invalid args `")) {
    bool named = false;
    for (auto key : command.arg_keys)
      named = named || text.starts_with("invalid args `" + std::string(key) + "` for command `" + name + "`: ");
    FUZZ_CHECK(named);
  }
  return 0;
}
