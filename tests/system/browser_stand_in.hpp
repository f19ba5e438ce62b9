#pragma once
// The user's browser, played by the test: a stand-in `xdg-open` first on the application's PATH
// records every address the application asks it to open, one a line, in a scratch folder of its own
// (removed with the stand-in). A test script put into the dashboard's page (ZANDREL_TEST_PAGE_SCRIPT,
// development builds) tells what it saw by opening addresses under https://result.invalid/, which the
// stand-in records too; `page_script` wraps the script's body with the helpers it uses for that.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_harness.hpp"
#include "mock_maker_service.hpp"

namespace zandrel::system_test {

class BrowserStandIn {
 public:
  // `name` names the scratch folder, e.g. "links" for /tmp/zn-links-{pid}.
  explicit BrowserStandIn(const std::string& name)
      : scratch_(std::filesystem::temp_directory_path() / ("zn-" + name + "-" + std::to_string(::getpid()))),
        record_(scratch_ / "opened.txt") {
    std::filesystem::create_directories(scratch_ / "bin");
    {
      std::ofstream out(scratch_ / "bin" / "xdg-open");
      out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
    }
    std::filesystem::permissions(scratch_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  }
  ~BrowserStandIn() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  BrowserStandIn(const BrowserStandIn&) = delete;
  BrowserStandIn& operator=(const BrowserStandIn&) = delete;

  // The application's PATH: the stand-in first, then the test's own.
  [[nodiscard]] std::string path() const {
    const char* path = std::getenv("PATH");
    return (scratch_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
  }

  // Writes the dashboard's test script (`page_script` of `body`); its path, for ZANDREL_TEST_PAGE_SCRIPT.
  [[nodiscard]] std::filesystem::path write_page_script(std::string_view body) const {
    const auto file = scratch_ / "page-script.js";
    std::ofstream out(file);
    out << page_script(body);
    return file;
  }

  // What the application asked to open so far, one address each.
  [[nodiscard]] std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::istringstream lines(slurp(record_).value_or(""));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  [[nodiscard]] bool opened_one(const std::string& part) const {
    for (const auto& line : opened())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // The page's first report that begins with `prefix` (after https://result.invalid/), percent-decoded;
  // empty while there is none.
  [[nodiscard]] std::string report(const std::string& prefix) const {
    for (const auto& line : opened())
      if (line.rfind("https://result.invalid/" + prefix, 0) == 0) return testing::percent_decode(line);
    return {};
  }
  // Every address, one a line, for a failure message.
  [[nodiscard]] std::string listing() const {
    std::string all;
    for (const auto& line : opened()) all += "  opened " + line + "\n";
    return all;
  }

  // A script for the dashboard's page: `body` runs in the dashboard only, with `report(path)` (opens
  // https://result.invalid/{path}), `sleep(ms)`, `until(get, ms, every)` (polls until `get` gives
  // something, or null after `ms`) and `button(text)` (the button of that text) at hand.
  static std::string page_script(std::string_view body) {
    std::string out = R"js(
(() => {
  if (!window.__ZANDREL_SHELL__ || window.__ZANDREL_SHELL__.label !== "dashboard") return;
  let next = 900000;
  const report = (path) => document.dispatchEvent(new CustomEvent("zandrel-request", { detail: JSON.stringify(
      { id: next++, kind: "shell", name: "opener.open_url", args: { url: "https://result.invalid/" + path } }) }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (get, ms, every = 100) => {
    const end = Date.now() + ms;
    for (;;) { const v = get(); if (v) return v; if (Date.now() > end) return null; await sleep(every); }
  };
  const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
)js";
    out += body;
    out += "\n})();\n";
    return out;
  }

 private:
  std::filesystem::path scratch_;
  std::filesystem::path record_;
};

}  // namespace zandrel::system_test
