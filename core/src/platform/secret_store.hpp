#pragma once
// The system's store of secrets (Linux: the Secret Service, through libsecret). One entry is named by a
// service and a user; its password is a text.
//
// Every call blocks its caller until the store answers or gives up, so call it off the event-loop
// thread. A store that cannot answer never makes a call hang: the Linux store cancels an operation
// after a soft deadline and stops waiting at a hard one.
//
// Errors keep apart what the caller must treat differently:
//   NotFound     the entry does not exist (the store is reachable and unlocked);
//   Unavailable  no store answers, the store refused, or the keyring is locked (a locked keyring is
//                never reported as NotFound: its entries cannot be seen, so "absent" would be a guess);
//   Timeout      the store did not answer in time;
//   Other        any other failure.
// Texts describe the failure and never include the password. An Unavailable text names which of the
// two things a user can mend is the matter: it contains `kNoSecretServiceText` when nothing provides
// the Secret Service, and `kLockedKeyringText` when the keyring is there but locked. Callers that wrap
// the text keep it whole, so `trouble_of` still sorts the wrapped error.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform {

inline constexpr std::string_view kNoSecretServiceText = "Secret Service unavailable";
inline constexpr std::string_view kLockedKeyringText = "The keyring is locked";

// What keeps the store from being used, sorted by what the user can do about it.
enum class SecretStoreTrouble {
  NoService,  // nothing provides the Secret Service: start a keyring
  Locked,     // the keyring is there but locked: unlock it
  NoAnswer,   // the store did not answer in time (often an unlock prompt nobody can see)
  Refused,    // the store answered but would not read or keep the entry
};

// Sorts an error of this interface other than NotFound.
inline SecretStoreTrouble trouble_of(const Error& error) {
  if (error.is(ErrorKind::Timeout)) return SecretStoreTrouble::NoAnswer;
  if (error.is(ErrorKind::Unavailable)) {
    if (error.text().find(kLockedKeyringText) != std::string::npos) return SecretStoreTrouble::Locked;
    if (error.text().find(kNoSecretServiceText) != std::string::npos) return SecretStoreTrouble::NoService;
  }
  return SecretStoreTrouble::Refused;
}

struct SecretEntry {
  std::string service;
  std::string user;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The entry's password.
  virtual Result<std::string> get_password(const SecretEntry& entry) = 0;
  // Stores `password` as the entry's password, replacing an earlier one. `label` is what a keyring
  // manager shows for the entry.
  virtual Status set_password(const SecretEntry& entry, std::string_view password, std::string_view label) = 0;
  // Removes the entry; removing an entry that does not exist succeeds.
  virtual Status delete_password(const SecretEntry& entry) = 0;

  // The quitting application's step before it waits for its threads: every call waiting for the store
  // stops waiting now, and every later call fails at once, with a Cancelled error (what the store does
  // with a call already sent is its own matter). Any thread; for the rest of the store's life.
  virtual void abandon() = 0;
};

struct SecretStoreSettings {
  // After this long an operation is cancelled ...
  std::chrono::milliseconds soft_deadline{3000};
  // ... and after this long the caller stops waiting for the cancellation to land.
  std::chrono::milliseconds hard_deadline{5000};
};

// The system's store. Implemented by zn_platform_linux; creating it does no I/O and cannot fail: an
// unreachable store shows as Unavailable on use.
std::unique_ptr<SecretStore> create_system_secret_store(SecretStoreSettings settings = {});

}  // namespace zandrel::platform
