/*
 * Converts the rules between memory and JSON and keeps what is derived from them. The parsers read
 * the same keys that write_entry writes, so a key renamed on one side must be renamed on the
 * other. load and save take no lock, and save does not raise the generation; both are left to the
 * caller. kept_mutex_ guards the matcher and the rule words in memory and is not held while the
 * file is read.
 */
#include "usage/vocabulary/vocabulary_store.hpp"

#include <fmt/format.h>

#include <shared_mutex>

#include "usage/text.hpp"

namespace zandrel::usage::vocabulary {
namespace {

constexpr std::string_view kFile = "vocabulary.json";
constexpr auto kStored = json::Origin::StoredFile;

Result<AutoDetectedMetadata> parse_metadata(const json::Value& v) {
  ZN_TRY_ASSIGN(auto f, json::Fields::of(v, "struct AutoDetectedMetadata", kStored));
  AutoDetectedMetadata m;
  ZN_TRY_ASSIGN(std::string reason, f.string("sourceReason"));
  auto parsed = suggestions::parse_reason(reason);
  if (!parsed) {
    Error e = json::unknown_variant(reason, {}, kStored);
    e.message += " at field `sourceReason`";
    return fail(std::move(e));
  }
  m.source_reason = *parsed;
  ZN_TRY_ASSIGN(m.source_confidence, f.f32("sourceConfidence"));
  ZN_TRY_ASSIGN(std::uint64_t count, f.u64("sourceOccurrenceCount"));
  // Checked before the narrowing cast, which would turn 4294967296 into 0.
  if (count > 0xFFFFFFFFull) {
    return fail("invalid value: integer, expected u32 at field `sourceOccurrenceCount`", ErrorKind::Parse);
  }
  m.source_occurrence_count = static_cast<std::uint32_t>(count);
  ZN_TRY_ASSIGN(m.reviewed_at, f.string("reviewedAt"));
  return m;
}

Result<VocabularyEntry> parse_entry(const json::Value& v) {
  ZN_TRY_ASSIGN(auto f, json::Fields::of(v, "struct VocabularyEntry", kStored));
  VocabularyEntry e;
  ZN_TRY_ASSIGN(e.id, f.string("id"));
  ZN_TRY_ASSIGN(e.original, f.string("original"));
  ZN_TRY_ASSIGN(e.replacement, f.string("replacement"));
  ZN_TRY_ASSIGN(e.category, f.opt_string("category"));
  // A missing key and an explicit null both mean no metadata.
  if (const json::Value* m = f.find("autoDetectedMetadata"); m && !m->is_null()) {
    auto metadata = parse_metadata(*m);
    if (!metadata) {
      // Each level adds its place to the message: an oversized count ends in "at field
      // sourceOccurrenceCount in field autoDetectedMetadata" before parse_store adds the item's
      // index.
      metadata.error().message += " in field `autoDetectedMetadata`";
      return fail(std::move(metadata.error()));
    }
    e.auto_detected_metadata = std::move(*metadata);
  }
  ZN_TRY_ASSIGN(e.audit_reviewed_at, f.opt_string("auditReviewedAt"));
  ZN_TRY_ASSIGN(e.created_at, f.string("createdAt"));
  ZN_TRY_ASSIGN(e.updated_at, f.string("updatedAt"));
  return e;
}

}  // namespace

void write_entry(json::Writer& w, const VocabularyEntry& e) {
  w.begin_object();
  w.key("id").string(e.id);
  w.key("original").string(e.original);
  w.key("replacement").string(e.replacement);
  w.key("category").opt_string(e.category);
  w.key("autoDetectedMetadata");
  if (e.auto_detected_metadata) {
    const auto& m = *e.auto_detected_metadata;
    w.begin_object();
    w.key("sourceReason").string(suggestions::reason_text(m.source_reason));
    // The reader refuses null here, so a non-finite confidence must not reach the file as null.
    w.key("sourceConfidence").f32(json::finite_f32(m.source_confidence));
    w.key("sourceOccurrenceCount").u64(m.source_occurrence_count);
    w.key("reviewedAt").string(m.reviewed_at);
    w.end_object();
  } else {
    w.null();
  }
  w.key("auditReviewedAt").opt_string(e.audit_reviewed_at);
  w.key("createdAt").string(e.created_at);
  w.key("updatedAt").string(e.updated_at);
  w.end_object();
}

std::string entry_json(const VocabularyEntry& e) {
  json::Writer w(json::Style::Compact);
  write_entry(w, e);
  return std::move(w).str();
}

std::string entries_json(const std::vector<VocabularyEntry>& entries) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  for (const auto& e : entries) write_entry(w, e);
  w.end_array();
  return std::move(w).str();
}

std::string serialize_store(const VocabularyFile& file) {
  // The same entry object as in entry_json and entries_json; only the style and the surrounding
  // root object differ.
  json::Writer w(json::Style::Pretty);
  w.begin_object().key("entries").begin_array();
  for (const auto& e : file.entries) write_entry(w, e);
  w.end_array().end_object();
  return std::move(w).str();
}

Result<VocabularyFile> parse_store(std::string_view text) {
  ZN_TRY_ASSIGN(json::Value root, json::parse(text));
  ZN_TRY_ASSIGN(auto f, json::Fields::of(root, "struct VocabularyStore", kStored));
  ZN_TRY_ASSIGN(const json::Value* list, f.array("entries"));
  VocabularyFile file;
  file.entries.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto e = parse_entry((*list)[i]);
    // One bad entry refuses the whole file; the entries parsed before it are dropped.
    if (!e) return fail(json::in_item(std::move(e.error()), "entries", i));
    file.entries.push_back(std::move(*e));
  }
  return file;
}

Result<std::filesystem::path> VocabularyStore::path() const { return folder_.resolve(kFile); }

Result<VocabularyFile> VocabularyStore::load() {
  ZN_TRY_ASSIGN(auto path, this->path());
  const files::DamageReport damaged{kLogTarget, "Vocabulary file corrupted at {}: {}. Resetting."};
  return files::read_or_reset<VocabularyFile>(folder_.reads(), path, damaged, parse_store);
}

Status VocabularyStore::save(const VocabularyFile& file) {
  ZN_TRY_ASSIGN(auto path, this->path());
  return files::write_text(path, serialize_store(file));
}

std::shared_ptr<const CachedVocabularyMatcher> VocabularyStore::matcher() {
  // The caller gets its own share of the matcher, which therefore lives on if set_matcher swaps in
  // another one during the caller's pass.
  std::shared_lock lock(kept_mutex_);
  return matcher_;
}

void VocabularyStore::set_matcher(std::shared_ptr<const CachedVocabularyMatcher> matcher) {
  std::unique_lock lock(kept_mutex_);
  matcher_ = std::move(matcher);
}

Result<std::shared_ptr<const RuleWords>> VocabularyStore::rule_words() {
  // Taken before the read: a change that lands while the file is read leaves these words a generation
  // behind, so the next call reads again.
  const std::uint64_t current = generation();
  {
    // The block frees the mutex before the file is read. It also ends the local named lock, which
    // would otherwise hide the lock() method called further down.
    std::shared_lock lock(kept_mutex_);
    // Generation and stamp both start at 0, so it is the null check that makes the first call read
    // the file.
    if (rule_words_ && rule_words_generation_ == current) return rule_words_;
  }
  auto words = std::make_shared<RuleWords>();
  {
    // Released at the end of this block, before kept_mutex_ is taken again, so the two locks are
    // never held together here.
    ZN_TRY_ASSIGN(auto guard, lock());
    ZN_TRY_ASSIGN(VocabularyFile file, load());
    for (const auto& e : file.entries) {
      // Being a set, it folds duplicates: a rule GitHub -> github adds one word.
      words->insert(text::to_lower(e.original));
      words->insert(text::to_lower(e.replacement));
    }
  }
  std::unique_lock lock(kept_mutex_);
  // Two callers may build at the same time, and the last to finish is kept. Its stamp goes in with
  // it, so an older set only costs the next call another read.
  rule_words_ = words;
  rule_words_generation_ = current;
  return std::shared_ptr<const RuleWords>(std::move(words));
}

bool is_auto_detected(const VocabularyEntry& e) {
  // Equal length keeps the indexing in the loop within both strings.
  if (!e.category || e.category->size() != kAutoDetectedCategory.size()) return false;
  for (std::size_t i = 0; i < kAutoDetectedCategory.size(); ++i) {
    char c = (*e.category)[i];
    // Only the stored category is folded, so the constant must stay lower-case. "Auto-Detected"
    // matches, while the same text with a leading space has already failed on length.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kAutoDetectedCategory[i]) return false;
  }
  return true;
}

}  // namespace zandrel::usage::vocabulary
