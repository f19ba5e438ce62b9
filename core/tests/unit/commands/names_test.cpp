// The command table: exact lookup, and agreement with the web UI's own command table.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/names.hpp"

namespace zandrel::commands {
namespace {

// Lookup must match a name in full and give its position in `kCommands`. Case, spaces and length
// all count.
TEST(CommandNames, LookupIsExact) {
  EXPECT_EQ(find_command("get_settings"), index_of("get_settings"));
  EXPECT_EQ(find_command("vocabulary_mark_suspicious_entries_reviewed"),
            index_of("vocabulary_mark_suspicious_entries_reviewed"));
  for (const std::string& name : {std::string(""), std::string("abcde"), std::string(44, 'a'),
                                 std::string("Get_settings"), std::string("GET_SETTINGS"),
                                 std::string("get_settings "), std::string(" get_settings"), std::string("get_setting")})
    EXPECT_FALSE(find_command(name)) << '"' << name << '"';
  // Every name must lead back to its own index. Two entries with the same name would fail, since
  // one lookup cannot give both positions.
  for (std::size_t i = 0; i < kCommandCount; ++i) EXPECT_EQ(find_command(kCommands[i].name), i);
}

// One command as the web UI declares it, filled in two passes: `keys` from the argument types,
// `mode` from the list of modes. A command found in only one of them keeps the other field empty.
struct UiCommand {
  std::string mode;
  std::vector<std::string> keys;
};

// Top-level keys of a TypeScript object type text "{ a: T; b?: U }".
std::vector<std::string> object_keys(const std::string& type) {
  std::vector<std::string> keys;
  // Only text at depth 1 can be a key, so "{ a: { x: T }; b?: U }" gives a and b but not x.
  int depth = 0;
  std::string word;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if (c == '{' || c == '<' || c == '(' || c == '[') {
      ++depth;
      word.clear();
    } else if (c == '}' || c == '>' || c == ')' || c == ']') {
      --depth;
      word.clear();
    } else if (depth == 1 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      word += c;
    } else if (depth == 1 && (c == ':' || (c == '?' && i + 1 < type.size() && type[i + 1] == ':'))) {
      // A word counts as a key only once its colon is reached. Type names are collected as well,
      // but the next separator clears them.
      if (!word.empty()) keys.push_back(word);
      word.clear();
      if (c == '?') ++i;
    } else if (depth == 1 && c == '"') {
      // String literal types are skipped whole, so a colon or bracket inside the quotes is not
      // taken for structure.
      const auto end = type.find('"', i + 1);
      i = end;
      word.clear();
    } else {
      word.clear();
    }
  }
  return keys;
}

std::map<std::string, UiCommand> read_ui_table() {
  std::ifstream in(std::string(ZN_SOURCE_DIR) + "/ui/src/platform/commands.ts");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::map<std::string, UiCommand> table;

  // `name: Cmd<ARGS, RESULT>;` entries of CommandMap (an entry may span lines).
  const auto map_begin = text.find("export interface CommandMap {");
  // The interface ends at the first closing brace in column zero; indented braces inside it do not
  // match.
  const auto map_end = text.find("\n}\n", map_begin);
  const std::string map = text.substr(map_begin, map_end - map_begin);
  const std::regex entry(R"(\n\s*([a-z_]+): Cmd<)");
  for (auto it = std::sregex_iterator(map.begin(), map.end(), entry); it != std::sregex_iterator(); ++it) {
    // The regex stops right after "Cmd<"; the arguments can nest, so they are scanned by hand from
    // there.
    std::size_t pos = static_cast<std::size_t>(it->position(0) + it->length(0));
    int depth = 0;
    std::size_t end = pos;
    for (; end < map.size(); ++end) {
      const char c = map[end];
      if (c == '{' || c == '<') ++depth;
      if (c == '}' || c == '>') --depth;
      // The comma outside all brackets parts ARGS from RESULT: "{ a: Map<K, V> }, R" is cut after
      // the brace, not after K.
      if (c == ',' && depth == 0) break;
    }
    const std::string args = map.substr(pos, end - pos);
    table[(*it)[1]].keys = args.find('{') == std::string::npos ? std::vector<std::string>{} : object_keys(args);
  }
  // `name: S` / `name: A` entries of commandModes.
  const auto modes_begin = text.find("export const commandModes");
  const std::string modes = text.substr(modes_begin, text.find("};", modes_begin) - modes_begin);
  const std::regex mode(R"(([a-z_]+): ([SA])\b)");
  for (auto it = std::sregex_iterator(modes.begin(), modes.end(), mode); it != std::sregex_iterator(); ++it)
    table[(*it)[1]].mode = (*it)[2];
  return table;
}

TEST(CommandNames, MatchTheWebUiTable) {
  const auto ui = read_ui_table();
  // With equal sizes, finding each C++ name in the loop also rules out extra commands on the UI
  // side.
  ASSERT_EQ(ui.size(), kCommandCount);
  for (const auto& c : kCommands) {
    const auto it = ui.find(std::string(c.name));
    ASSERT_NE(it, ui.end()) << c.name << " is missing from the web UI's table";
    EXPECT_EQ(it->second.mode, c.mode == Mode::Sync ? "S" : "A") << c.name;
    std::vector<std::string> keys(c.arg_keys.begin(), c.arg_keys.end());
    // Comparing vectors checks the order of the keys too.
    EXPECT_EQ(it->second.keys, keys) << c.name;
  }
}

}  // namespace
}  // namespace zandrel::commands
