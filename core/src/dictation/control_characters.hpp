#pragma once
// What a transcript may carry into another application. Engines and the maker's service return text we
// do not control, and the target may be a terminal: an ESC there starts a control sequence (ESC[201~
// ends a bracketed paste, after which the rest of the text runs as typed commands), BEL rings, BS
// erases what the user wrote. Bidi embeddings, overrides and isolates reorder what the user sees
// against what the target receives.
//
// Removed: C0 controls but line feed and tab (U+0000..U+001F, carriage return included), DEL (U+007F),
// C1 controls (U+0080..U+009F), the bidi embeddings and overrides (U+202A..U+202E) and isolates
// (U+2066..U+2069). Kept: everything else, the left-to-right and right-to-left marks (U+200E, U+200F:
// right-to-left text needs them) among it, and bytes that are not valid UTF-8 (left as they came).

#include <string>
#include <string_view>

namespace zandrel::dictation {

[[nodiscard]] std::string strip_control_characters(std::string_view text);

}  // namespace zandrel::dictation
