#pragma once
// The four structured arguments: `AppSettings` (update_settings), `CursorZone` (set_widget_cursor_zones),
// `UpsertVocabularyInput` (vocabulary_upsert) and `ApiProxyRequest` (api_request).
//
// A record comes as an object (keyed form) or an array (positional form); anything else fails with
// "invalid type: {found}, expected struct {Name}". Keyed form: members are visited in ascending byte
// order of their keys, unknown keys are skipped unexamined, the first bad value fails, then the first
// missing required field in table order fails with "missing field `{key}`", and absent optional fields
// take their defaults. A null is a value like any other: it means none for a "text or none" field and
// fails for every other field, defaulted ones included. Positional form: element i is field i; too few
// elements fail with "invalid length {n}, expected struct {Name} with {N} elements", too many with
// "invalid length {n}, expected fewer elements in array".

#include <optional>
#include <string>
#include <vector>

#include "auth/api_request.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/host.hpp"
#include "storage/settings.hpp"
#include "usage/vocabulary/vocabulary_store.hpp"

namespace zandrel::commands {

using AppSettings = storage::settings::AppSettings;
using UpsertVocabularyInput = usage::vocabulary::UpsertVocabularyInput;
using ApiProxyRequest = auth::api_request::ApiProxyRequest;

Result<AppSettings> decode_app_settings(const json::Value& v);
Result<CursorZone> decode_cursor_zone(const json::Value& v);
// An array of zones ("invalid type: …, expected a sequence" otherwise); the first bad zone fails.
Result<std::vector<CursorZone>> decode_cursor_zones(const json::Value& v);
Result<UpsertVocabularyInput> decode_upsert_vocabulary_input(const json::Value& v);
Result<ApiProxyRequest> decode_api_proxy_request(const json::Value& v);

// The eleven keys in table order, null for an absent text.
void write_app_settings(json::Writer& w, const AppSettings& s);
std::string app_settings_json(const AppSettings& s);
// "AppSettings { model: \"…\", language: … }": the record's debug form for logs.
std::string debug_form(const AppSettings& s);

}  // namespace zandrel::commands
