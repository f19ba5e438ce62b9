#pragma once
// The vocabulary replacement pass run on every fresh transcript: every whole-word occurrence of a rule's
// `original` (ASCII letters compared without case, everything else as the rule's lower-case form) is
// replaced by the rule's `replacement`. The rules are compiled once per vocabulary generation into a
// leftmost-longest matcher the vocabulary store keeps (rebuilt after a change of generation); passes run
// concurrently and take no store lock. The pass never fails:
// whatever goes wrong, the transcript comes back unchanged.

#include <string>
#include <string_view>

#include "usage/vocabulary/vocabulary_store.hpp"

namespace zandrel::usage::vocabulary {

// `enabled` is the current value of the `dictionary.enabled` setting.
std::string apply_vocabulary(VocabularyStore& store, std::string_view text, bool enabled);

}  // namespace zandrel::usage::vocabulary
