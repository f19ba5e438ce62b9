#pragma once
// A script of the test run in the real dashboard page, and what it tells the test.
//
// The application reads the script from the file named by ZANDREL_TEST_PAGE_SCRIPT (development
// builds) and puts it into both pages; the helpers below run it in the dashboard only. It reports by
// asking the shell's opener for https://result.invalid/<what>?<fields>, and a stand-in `xdg-open`
// first on PATH writes each address down, one a line. The script drives the page as a user's hand
// would where that is enough (a click on a button of the page); keys and pointer moves that must come
// through the X server are the test's (xdotool), and the script waits for what they change.
//
// Helpers for the script: `report(what, fields)`, `sleep(ms)`, `until(get, ms, every)` (the first
// truthy answer of `get`, or null after `ms`), `button(text)` (the button whose text is `text`),
// `labelled(name)` (the element whose aria-label is `name`), `byTestId(id)`.
//
// `environment()` is what the harness sets for the application (AppOptions::environment); the scratch
// folder is removed by the destructor.

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop_harness.hpp"

namespace zandrel::system_test {

class PageScript {
 public:
  using Fields = std::map<std::string, std::string>;

  explicit PageScript(const std::string& body) {
    static int made = 0;
    scratch_ = std::filesystem::temp_directory_path() /
               ("zn-page-script-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    std::filesystem::create_directories(scratch_ / "bin");
    const auto stand_in = scratch_ / "bin" / "xdg-open";
    {
      std::ofstream out(stand_in);
      out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record().string() << "'\n";
    }
    std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
    std::ofstream(script()) << kPrelude << body << kEpilogue;
  }
  ~PageScript() {
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
  PageScript(const PageScript&) = delete;
  PageScript& operator=(const PageScript&) = delete;

  [[nodiscard]] std::vector<std::pair<std::string, std::string>> environment() const {
    const char* path = std::getenv("PATH");
    return {{"PATH", (scratch_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
            {"ZANDREL_TEST_PAGE_SCRIPT", script().string()}};
  }

  // Every address the stand-in was asked to open, in order.
  [[nodiscard]] std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::istringstream lines(slurp(record()).value_or(""));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  // The fields of the `nth` (from 1) report named `what`, once it came within `limit`.
  std::optional<Fields> wait_report(const std::string& what, std::chrono::milliseconds limit, int nth = 1) {
    std::optional<Fields> found;
    wait_until(
        [&] {
          int seen = 0;
          for (const auto& line : opened()) {
            const std::string prefix = "https://result.invalid/" + what;
            if (!line.starts_with(prefix) || (line.size() > prefix.size() && line[prefix.size()] != '?')) continue;
            if (++seen == nth) found = fields_of(line);
          }
          return found.has_value();
        },
        limit, std::chrono::milliseconds(50));
    return found;
  }

  // The reports so far, one a line, for a failure's message.
  [[nodiscard]] std::string reports() const {
    std::string out;
    for (const auto& line : opened()) out += "  " + decode(line) + "\n";
    return out;
  }

 private:
  static std::string decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }
  static Fields fields_of(const std::string& address) {
    Fields out;
    const auto q = address.find('?');
    if (q == std::string::npos) return out;
    std::istringstream pairs(address.substr(q + 1));
    for (std::string pair; std::getline(pairs, pair, '&');) {
      const auto eq = pair.find('=');
      out[decode(pair.substr(0, eq))] =
          eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
    }
    return out;
  }
  [[nodiscard]] std::filesystem::path record() const { return scratch_ / "opened.txt"; }
  [[nodiscard]] std::filesystem::path script() const { return scratch_ / "page-script.js"; }

  static constexpr const char* kPrelude = R"js(
(() => {
  if (!window.__ZANDREL_SHELL__ || window.__ZANDREL_SHELL__.label !== "dashboard") return;
  let next = 900000;
  const report = (what, fields = {}) => {
    const query = Object.entries(fields).map(([k, v]) => encodeURIComponent(k) + "=" + encodeURIComponent(String(v))).join("&");
    const url = "https://result.invalid/" + what + (query ? "?" + query : "");
    document.dispatchEvent(new CustomEvent("zandrel-request", { detail: JSON.stringify(
        { id: next++, kind: "shell", name: "opener.open_url", args: { url } }) }));
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (get, ms, every = 50) => {
    const end = Date.now() + ms;
    for (;;) { const v = get(); if (v) return v; if (Date.now() > end) return null; await sleep(every); }
  };
  const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
  const labelled = (name) => document.querySelector(`[aria-label="${name}"]`);
  const byTestId = (id) => document.querySelector(`[data-testid="${id}"]`);
  (async () => {
)js";
  static constexpr const char* kEpilogue = R"js(
  })().catch((e) => report("script-failed", { error: String(e && e.stack || e) }));
})();
)js";

  std::filesystem::path scratch_;
};

}  // namespace zandrel::system_test
