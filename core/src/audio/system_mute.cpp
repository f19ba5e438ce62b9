/*
 * Silences the sound output and later puts back the mute state found before. Muting first records
 * that state in memory and in a marker file, then mutes; restoring takes it from the file, or from
 * memory when the file gives nothing, sets the output and then clears both. A new snapshot is
 * taken only when neither place holds one, so repeated mutes keep the first state. After a crash
 * only the file is left, and the same restore path works from it.
 */
#include "audio/system_mute.hpp"

#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/time_format.hpp"
#include "storage/io.hpp"

namespace zandrel::audio::system_mute {

std::string marker_to_json(const RestoreMarker& marker) {
  // The key order is fixed by this chain, and `marker_from_json` reads the same order in its array
  // form.
  json::Writer w;
  w.begin_object().key("prior_muted").boolean(marker.prior_muted).key("applied_at").string(marker.applied_at).end_object();
  return std::move(w).str();
}

std::optional<RestoreMarker> marker_from_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  // Both pointers stay null for a missing key, a wrong array length or a bare value, so the single
  // check below refuses all of these. For example `[true,"x"]` is read as muted, while `[true]`
  // gives nullopt.
  const json::Value* prior = nullptr;
  const json::Value* applied = nullptr;
  if (parsed->is_object()) {
    if (parsed->contains("prior_muted")) prior = &(*parsed)["prior_muted"];
    if (parsed->contains("applied_at")) applied = &(*parsed)["applied_at"];
  } else if (parsed->is_array() && parsed->size() == 2) {
    prior = &(*parsed)[0];
    applied = &(*parsed)[1];
  }
  if (!prior || !applied || !prior->is_boolean() || !applied->is_string()) return std::nullopt;
  // Only `prior_muted` is used: a time we cannot read must not keep a mute left by a crash in place.
  return RestoreMarker{prior->get<bool>(), applied->get<std::string>()};
}

SystemMute::SystemMute(platform::OutputMute& output, std::optional<std::filesystem::path> config_dir, Clock& clock)
    : output_(&output), config_dir_(std::move(config_dir)), clock_(&clock) {}

std::optional<std::filesystem::path> SystemMute::marker_path() const {
  if (!config_dir_) return std::nullopt;
  return *config_dir_ / kMarkerFileName;
}

std::optional<RestoreMarker> SystemMute::read_marker() const {
  auto path = marker_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return marker_from_json(ss.str());
}

Result<bool> SystemMute::get_output_mute() { return output_->get_output_mute(); }

Status SystemMute::set_output_mute(bool mute) { return output_->set_output_mute(mute); }

Status SystemMute::mute_with_snapshot() {
  bool snapshot_pending;
  {
    std::lock_guard lock(mutex_);
    snapshot_pending = prior_in_memory_.has_value();
  }
  // Either copy is enough to skip the snapshot. Reading the output again now would find our own
  // mute, and the restore would then leave the user muted.
  if (read_marker() || snapshot_pending) {
    // An earlier mute has not been restored yet: its snapshot holds the state from before the first mute.
    log::debug(kLogTarget, "system_mute: marker already present, skipping re-snapshot");
  } else {
    // When the state cannot be read this returns the error before anything is recorded or muted,
    // since there would be nothing to restore to.
    ZN_TRY_ASSIGN(const bool prior, get_output_mute());
    {
      std::lock_guard lock(mutex_);
      // Kept in memory before the file is tried, so a restore in this run works even when the
      // marker cannot be written.
      prior_in_memory_ = prior;
    }
    RestoreMarker marker{prior, time::rfc3339_utc(clock_->wall_now())};
    // Gathers the failures of the path, the folder and the write into one status, which is logged
    // below and does not stop the mute.
    auto persist = [&]() -> Status {
      auto path = marker_path();
      if (!path) return fail(std::string("no config_dir available"));
      std::error_code ec;
      std::filesystem::create_directories(path->parent_path(), ec);
      if (ec) return fail(fmt::format("create config dir: {}", ec.message()));
      auto written = storage::io::write_atomic(*path, marker_to_json(marker));
      if (!written) return fail(fmt::format("write marker: {}", written.error().text()));
      return ok();
    };
    if (auto persisted = persist(); !persisted)
      log::warn(kLogTarget, "system_mute: failed to persist restore marker ({}); proceeding anyway",
                persisted.error().text());
  }
  return set_output_mute(true);
}

Status SystemMute::restore() {
  std::optional<bool> prior;
  const auto marker = read_marker();
  if (marker) {
    // The file wins over memory when both exist; both were filled from the same snapshot.
    prior = marker->prior_muted;
  } else {
    std::lock_guard lock(mutex_);
    prior = prior_in_memory_;
  }
  // Nothing was muted by us, so the output is left as the user has it.
  if (!prior) return ok();
  auto result = set_output_mute(*prior);
  {
    std::lock_guard lock(mutex_);
    prior_in_memory_.reset();
  }
  // The output is set back before the marker disappears: a stop cue waiting for it knows the restore ran.
  // An unreadable marker is left in place; the next mute overwrites it.
  if (auto path = marker_path(); path && marker) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
  return result;
}

void SystemMute::recover_after_crash() {
  // Memory is empty at start-up, so only a readable marker can call for a restore; without one the
  // output is not touched.
  if (!read_marker()) return;
  log::info(kLogTarget, "system_mute: found stale restore marker from prior run — restoring prior output state");
  if (auto restored = restore(); !restored)
    log::error(kLogTarget, "system_mute: crash recovery failed: {}", restored.error().text());
}

}  // namespace zandrel::audio::system_mute
