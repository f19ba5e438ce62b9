/*
 * Pulls a machine identifier out of text the caller has already read, either `reg query` output or
 * a machine-id file. Both parsers work on views of the input and copy only the piece they return.
 */
#include "platform/machine_id.hpp"

#include <vector>

namespace zandrel::platform {
namespace {

// A fixed ASCII set, so the locale plays no part and negative char values are harmless, unlike
// with std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_reg_machine_guid(std::string_view reg_output) {
  std::size_t pos = 0;
  // `<=` lets empty input, or text ending in LF, give one last empty line, which matches nothing.
  while (pos <= reg_output.size()) {
    std::size_t end = reg_output.find('\n', pos);
    std::string_view line = reg_output.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("MachineGuid") != std::string_view::npos) {
      auto w = words(line);
      // "MachineGuid REG_SZ 12ab" splits into three words, so index 2 is the value.
      if (w.size() > 2) return std::string(w[2]);
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> parse_machine_id_file(std::string_view contents) {
  std::string_view line = contents.substr(0, contents.find('\n'));
  while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace zandrel::platform
