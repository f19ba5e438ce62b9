#pragma once
// Reading a data file the application keeps in its settings folder (history.json, stats.json…).

#include <optional>

#include "app_harness.hpp"
#include "base/json.hpp"

namespace zandrel::system_test {

// The parsed file, or nothing when it is missing or not JSON.
inline std::optional<json::Value> data_file(const AppHarness& app, const char* name) {
  const auto text = slurp(app.config_dir() / name);
  if (!text) return std::nullopt;
  auto v = json::parse(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace zandrel::system_test
