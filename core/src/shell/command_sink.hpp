#pragma once
// Where the page bridge hands the pages' application commands.

#include <functional>
#include <string>

#include "base/json.hpp"

namespace zandrel::shell {

class CommandSink {
 public:
  // `ok` true: `json` is the JSON text of the result ("null" for a command without one). `ok` false:
  // `json` is the JSON text of the error value (a JSON string holding the error text).
  using Reply = std::function<void(bool ok, std::string json)>;

  virtual ~CommandSink() = default;

  // Runs the application command `name` with `args` (the page's arguments object as the bridge read
  // it, camelCase keys) for the window labelled `window_label` ("main" or "dashboard").
  // Calls `reply` exactly once, from any thread, possibly before returning. The bridge has checked
  // the caller before it calls; an unknown name is the sink's to answer.
  virtual void invoke(std::string name, json::Value args, std::string window_label, Reply reply) = 0;
};

}  // namespace zandrel::shell
