/*
 * Keeps passwords and labels in a map keyed by the pair of service and user, with failures a test
 * can script. Reads, writes and deletes count the call first, then return the scripted error of
 * their kind if one is set, and only then touch the map, so failed calls are counted too. The
 * direct accessors neither count nor fail. One mutex guards the map, the counters and the scripted
 * errors.
 */
#include "platform/fake/secret_store_fake.hpp"

namespace zandrel::platform {

Result<std::string> FakeSecretStore::get_password(const SecretEntry& entry) {
  std::lock_guard lock(mutex_);
  ++counts_.reads;
  if (read_error_) return fail(*read_error_);
  auto it = items_.find({entry.service, entry.user});
  if (it == items_.end()) return fail("No matching entry found in secure storage", ErrorKind::NotFound);
  return it->second.password;
}

Status FakeSecretStore::set_password(const SecretEntry& entry, std::string_view password, std::string_view label) {
  std::lock_guard lock(mutex_);
  ++counts_.writes;
  if (write_error_) return fail(*write_error_);
  items_[{entry.service, entry.user}] = Item{std::string(password), std::string(label)};
  return ok();
}

Status FakeSecretStore::delete_password(const SecretEntry& entry) {
  std::lock_guard lock(mutex_);
  ++counts_.deletes;
  if (delete_error_) return fail(*delete_error_);
  // Erasing an absent entry changes nothing and still succeeds, whereas reading one gives
  // NotFound.
  items_.erase({entry.service, entry.user});
  return ok();
}

void FakeSecretStore::fail_reads(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  // The error stays in force for later reads until nullopt is passed here.
  read_error_ = std::move(error);
}
void FakeSecretStore::fail_writes(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}
void FakeSecretStore::fail_deletes(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  delete_error_ = std::move(error);
}

void FakeSecretStore::put(const SecretEntry& entry, std::string password) {
  std::lock_guard lock(mutex_);
  items_[{entry.service, entry.user}] = Item{std::move(password), "test"};
}

std::optional<std::string> FakeSecretStore::peek(const SecretEntry& entry) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({entry.service, entry.user});
  if (it == items_.end()) return std::nullopt;
  return it->second.password;
}

std::optional<std::string> FakeSecretStore::label_of(const SecretEntry& entry) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({entry.service, entry.user});
  if (it == items_.end()) return std::nullopt;
  return it->second.label;
}

FakeSecretStore::Counts FakeSecretStore::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace zandrel::platform
