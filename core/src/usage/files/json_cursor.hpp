#pragma once
// A strict pull reader for large JSON data files, used where building a whole document tree would cost
// too much (the word statistics hold tens of thousands of members). It follows the reading rules of
// base/json.hpp: no byte-order mark, nothing but white space after the value, nesting below 128 levels,
// only plain non-negative integers where counts are expected. The caller checks the text is UTF-8 and
// decides how repeated keys are treated. Error texts name the place: "… at line 3 column 7".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zandrel::usage::files::json_cursor {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  // Refuses a byte-order mark; call first.
  Status begin();
  // Expects '{' and enters the object.
  Status open_object(std::string_view expected);
  // Reads the next member's key; false when the object closed.
  Result<bool> next_key(std::string& key);
  // Reads a string into `out` (reusing its storage).
  Status string_into(std::string& out);
  Result<std::uint32_t> u32_value();
  // Skips one value of any kind (an unknown member's value).
  Status skip_value();
  // Only white space may follow the top-level value.
  Status end();

  std::unexpected<Error> error(std::string_view what) const { return error_at(what, pos_); }

 private:
  std::unexpected<Error> error_at(std::string_view what, std::size_t at) const;
  std::unexpected<Error> invalid_type(std::string_view expected);
  void skip_ws();
  Status enter();
  Status read_string(std::string& out);
  Status skip_number();

  std::string_view s_;
  std::size_t pos_ = 0;
  // One entry per open object: whether a member was read already.
  std::vector<bool> had_member_;
  int depth_ = 0;
};

}  // namespace zandrel::usage::files::json_cursor
