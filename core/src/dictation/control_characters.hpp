#pragma once
// What a transcript may carry into another application. Engines, the maker's service and the user's
// own dictionary give text we cannot vouch for, and the target may be a terminal: an ESC there starts
// a control sequence (ESC[201~ ends a bracketed paste, after which the rest of the text runs as typed
// commands), BEL rings, BS erases what the user wrote. Bidi embeddings, overrides and isolates reorder
// what the user sees against what the target receives. So the text is cleaned as the last step before
// it is delivered, after everything that can change it.
//
// The text is read as code points first: each byte that does not belong to a valid UTF-8 sequence
// becomes U+FFFD, so removing a character can never join two stray bytes into one (E2 1B 80 AE must
// not come out as E2 80 AE, a right-to-left override).
//
// Line breaks become a line feed, the one line break a pasted text and History use: CR LF as one,
// a lone CR, VT, FF, NEL (U+0085), the line and paragraph separators (U+2028, U+2029). Dropping them
// would join the words on either side.
// Removed: the other C0 controls but tab (U+0000..U+001F), DEL (U+007F), the other C1 controls
// (U+0080..U+009F), the bidi embeddings and overrides (U+202A..U+202E) and isolates (U+2066..U+2069).
// Kept: everything else, the left-to-right and right-to-left marks (U+200E, U+200F: right-to-left text
// needs them) among it.

#include <string>
#include <string_view>

namespace zandrel::dictation {

[[nodiscard]] std::string strip_control_characters(std::string_view text);

}  // namespace zandrel::dictation
