#pragma once
// An in-memory secret store for tests, scriptable to fail like the real one.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace zandrel::platform {

class FakeSecretStore final : public SecretStore {
 public:
  Result<std::string> get_password(const SecretEntry& entry) override;
  Status set_password(const SecretEntry& entry, std::string_view password, std::string_view label) override;
  Status delete_password(const SecretEntry& entry) override;
  // No call of the fake ever waits; the abandon is only noted.
  void abandon() override { abandoned_ = true; }
  [[nodiscard]] bool abandoned() const { return abandoned_; }

  // Scripting: when set, every call of that kind fails with the error.
  void fail_reads(std::optional<Error> error);
  void fail_writes(std::optional<Error> error);
  void fail_deletes(std::optional<Error> error);

  // Direct access to the stored entries, bypassing the scripted failures.
  void put(const SecretEntry& entry, std::string password);
  [[nodiscard]] std::optional<std::string> peek(const SecretEntry& entry) const;
  [[nodiscard]] std::optional<std::string> label_of(const SecretEntry& entry) const;

  struct Counts {
    int reads = 0;
    int writes = 0;
    int deletes = 0;
  };
  [[nodiscard]] Counts counts() const;

 private:
  using Key = std::pair<std::string, std::string>;
  struct Item {
    std::string password;
    std::string label;
  };
  mutable std::mutex mutex_;
  std::map<Key, Item> items_;
  std::optional<Error> read_error_, write_error_, delete_error_;
  Counts counts_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace zandrel::platform
