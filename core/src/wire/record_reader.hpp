#pragma once
// A strict, streaming reader of JSON records: one object whose members are read straight into the
// fields of a C++ record, without building a document first.
//
// Rules every record reader of this area shares:
// - one value, optionally surrounded by white space (space, tab, line feed, carriage return); a
//   byte-order mark or anything after the value fails ("trailing characters");
// - keys are compared byte for byte after unescaping; a key the record names may occur once
//   ("duplicate field `x`"), a key it does not name is skipped with its value, as often as it occurs;
// - a required member that is missing fails with "missing field `x`", naming the first missing one in
//   the record's declared order;
// - values must have exactly the member's JSON type; null only where the member allows it;
// - nesting of 128 or more arrays and objects fails; strings must be valid UTF-8 with valid escapes,
//   unless the reader is given a `TextRepair`, which takes lone surrogates and invalid bytes as U+FFFD
//   (base/json_lexer.hpp; for an outside answer whose text must not be lost, never for stored files).
// Error texts end with " at line L column C". A failed read yields nothing of the record.
//
//   RecordReader r(text);
//   bool seen[2] = {};
//   auto st = r.document("struct Foo", [&](std::string_view key) -> Result<bool> {
//     if (key == "a") return r.member(seen[0], key, [&] { return r.string_into(foo.a); });
//     return false;  // not a member: skipped
//   }, {{"a", &seen[0]}});

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_lexer.hpp"
#include "base/result.hpp"

namespace zandrel::wire {

class RecordReader {
 public:
  // Called once per member with the unescaped key. Return true after reading the value with one of
  // the value readers below, false to have the value skipped, or an error to end the read.
  using MemberFn = std::function<Result<bool>(std::string_view key)>;
  // A required member: its name and the flag the member callback sets when it reads it.
  using Required = std::pair<std::string_view, const bool*>;

  explicit RecordReader(std::string_view text, json::lexer::TextRepair* repair = nullptr) : s_(text), repair_(repair) {}

  // Reads the whole text as one record object named `expected` ("struct Foo") and nothing after it.
  Status document(std::string_view expected, const MemberFn& on_member, std::initializer_list<Required> required);

  // Reads one object value (a nested record) at the current position.
  Status object(std::string_view expected, const MemberFn& on_member, std::initializer_list<Required> required);

  // Reads a member's value once: a second occurrence fails with "duplicate field `{key}`".
  template <class F>
  Result<bool> member(bool& seen, std::string_view key, F&& read) {
    if (seen) return duplicate(key);
    seen = true;
    ZN_TRY(std::forward<F>(read)());
    return true;
  }

  // Value readers. Each reads one value at the current position or fails with
  // "invalid type: <what was found>, expected <what was wanted>".
  Status string_into(std::string& out);
  Status opt_string_into(std::optional<std::string>& out);  // null reads as absent
  Status bool_into(bool& out);
  Status i64_into(std::int64_t& out);
  Status opt_u64_into(std::optional<std::uint64_t>& out);  // null reads as absent
  Status string_array_into(std::vector<std::string>& out);
  Status skip_value();

 private:
  enum class Kind { Null, Bool, Integer, Float, String, Array, Object };
  struct Scalar {
    Kind kind;
    bool b = false;
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool fits = true;  // integer within 64 bits
    std::string text;  // the number's text or the decoded string
  };

  std::unexpected<Error> error_at(std::string_view what, std::size_t at) const;
  std::unexpected<Error> duplicate(std::string_view key) const;
  void skip_ws();
  Status read_scalar(Scalar& out, int depth);
  Status read_string(std::string& out);
  Status read_number(Scalar& out);
  Status read_literal(std::string_view word);
  Status skip(int depth);
  Status object_at(std::string_view expected, const MemberFn& on_member, std::initializer_list<Required> required,
                   int depth);
  std::unexpected<Error> invalid_type(std::size_t at, std::string_view expected, int depth);

  std::string_view s_;
  json::lexer::TextRepair* repair_;  // none: strict
  std::size_t pos_ = 0;
  int depth_ = 0;         // nesting of the record currently being read
  std::size_t key_at_ = 0;  // where the last key started, for duplicate-key errors
};

}  // namespace zandrel::wire
