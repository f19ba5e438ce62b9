// The Secret Service store through libsecret.
//
// Each operation runs libsecret's asynchronous calls on a private GMainContext pushed as the calling
// thread's default, so it never depends on (or blocks) an application main loop. A soft deadline
// cancels the operation; a hard deadline stops waiting even if the cancellation never lands (a locked
// keyring with a display can open a prompt that nothing answers), and so does the quit (`abandon`), at
// once. An abandoned operation keeps its small state alive on purpose: its completion may still arrive
// later and must find valid memory.
//
// A lookup that finds nothing is only reported as NotFound when the default keyring is unlocked: a
// locked keyring hides its items, and treating that as "no key" would make the caller create and store
// a new key over the real one.

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/secret_store.hpp"

namespace zandrel::platform {
namespace {

const SecretSchema* entry_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.orvakin.zandrel.SecretEntry";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

Attributes attributes_of(const SecretEntry& entry) {
  Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(entry.user.c_str()));
  return table;
}

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter>;

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
};

// Completion of one asynchronous call. Shared with the callback so an abandoned call stays safe.
struct Completion {
  bool done = false;
  GAsyncResult* result = nullptr;
  ~Completion() {
    if (result) g_object_unref(result);
  }
};

void on_ready(GObject* /*source*/, GAsyncResult* result, gpointer data) noexcept {
  auto* holder = static_cast<std::shared_ptr<Completion>*>(data);
  (*holder)->result = static_cast<GAsyncResult*>(g_object_ref(result));
  (*holder)->done = true;
  delete holder;
}

class Operation;

// What one operation's context may still dispatch once its calls are over.
constexpr int kLastRounds = 100;

// The operations waiting for the store, so the quit can end their waits from another thread.
class Waits {
 public:
  // Adds `op`; false once the store was abandoned (the operation then ends at once).
  bool add(Operation* op) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    live_.insert(op);
    return true;
  }
  void remove(Operation* op) {
    std::lock_guard lock(mutex_);
    live_.erase(op);
  }
  void abandon();

 private:
  std::mutex mutex_;
  bool abandoned_ = false;
  std::set<Operation*> live_;
};

// One operation's private main context, cancellable and deadlines.
class Operation {
 public:
  Operation(const SecretStoreSettings& settings, Waits& waits)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()), waits_(waits) {
    g_main_context_push_thread_default(context_);
    soft_ = add_timeout(settings.soft_deadline, &Operation::on_soft);
    hard_ = add_timeout(settings.hard_deadline, &Operation::on_hard);
    soft_ms_ = settings.soft_deadline.count();
    if (!waits_.add(this)) abandon();
  }
  ~Operation() {
    waits_.remove(this);
    g_source_destroy(soft_);
    g_source_unref(soft_);
    g_source_destroy(hard_);
    g_source_unref(hard_);
    // The service and its proxies, released by now, hand their last clean-up to this context as idle
    // work; dropped undispatched, what that work would free is lost with each operation. Bounded,
    // should a source keep itself ready.
    for (int round = 0; round < kLastRounds && g_main_context_iteration(context_, FALSE); ++round) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    g_object_unref(cancellable_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // A callback and its data for one asynchronous call, and the completion that the call fills in.
  std::pair<GAsyncReadyCallback, gpointer> expect(std::shared_ptr<Completion>& completion) {
    completion = std::make_shared<Completion>();
    return {&on_ready, new std::shared_ptr<Completion>(completion)};
  }

  // Runs the context until the call completes; a Timeout error once the hard deadline passed, a
  // Cancelled one once the store was abandoned.
  Status wait(const Completion& completion) {
    while (!completion.done && !hard_expired_ && !abandoned_) g_main_context_iteration(context_, TRUE);
    if (abandoned_) return fail(std::string("Secret Service call abandoned: the application is quitting"), ErrorKind::Cancelled);
    if (!completion.done) return timed_out();
    return ok();
  }

  // From any thread: the call is cancelled and the wait ends at its next turn.
  void abandon() {
    abandoned_ = true;
    g_cancellable_cancel(cancellable_);
    g_main_context_wakeup(context_);
  }

  // The error of a finished call: a cancellation is the soft deadline at work.
  Error error_of(const GError* error, std::string_view what) const {
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return timed_out().error();
    return Error(fmt::format("{}: {}", what, error ? error->message : "unknown error"), ErrorKind::Unavailable);
  }

 private:
  std::unexpected<Error> timed_out() const {
    return fail(fmt::format("Secret Service did not answer within {} ms", soft_ms_), ErrorKind::Timeout);
  }

  GSource* add_timeout(std::chrono::milliseconds after, gboolean (*fn)(gpointer)) {
    GSource* source = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(source, fn, this, nullptr);
    g_source_attach(source, context_);
    return source;
  }
  static gboolean on_soft(gpointer self) noexcept {
    g_cancellable_cancel(static_cast<Operation*>(self)->cancellable_);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_hard(gpointer self) noexcept {
    static_cast<Operation*>(self)->hard_expired_ = true;
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* soft_ = nullptr;
  GSource* hard_ = nullptr;
  bool hard_expired_ = false;
  std::atomic<bool> abandoned_{false};
  Waits& waits_;
  long long soft_ms_ = 0;
};

void Waits::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  for (Operation* op : live_) op->abandon();
}

Result<GRef<SecretService>> open_service(Operation& op, SecretServiceFlags flags) {
  std::shared_ptr<Completion> done;
  auto [cb, data] = op.expect(done);
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, flags, op.cancellable(), cb, data);
  ZN_TRY(op.wait(*done));
  ErrorHolder err;
  SecretService* service = secret_service_open_finish(done->result, err.out());
  if (!service) return fail(op.error_of(err.error, kNoSecretServiceText));
  return GRef<SecretService>(service);
}

class LinuxSecretStore final : public SecretStore {
 public:
  explicit LinuxSecretStore(SecretStoreSettings settings) : settings_(settings) {}

  void abandon() override { waits_.abandon(); }

  Result<std::string> get_password(const SecretEntry& entry) override {
    Operation op(settings_, waits_);
    ZN_TRY_ASSIGN(auto service, open_service(op, SECRET_SERVICE_OPEN_SESSION));
    auto attributes = attributes_of(entry);
    std::shared_ptr<Completion> done;
    auto [cb, data] = op.expect(done);
    secret_service_search(service.get(), entry_schema(), attributes.get(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                          op.cancellable(), cb, data);
    ZN_TRY(op.wait(*done));
    ErrorHolder err;
    GList* items = secret_service_search_finish(service.get(), done->result, err.out());
    if (err.error) return fail(op.error_of(err.error, "Failed to search the Secret Service"));

    bool any_locked = false;
    std::optional<Result<std::string>> found;
    for (GList* it = items; it && !found; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (secret_item_get_locked(item)) {
        any_locked = true;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        found = std::string(bytes, length);
      } else {
        found = fail("The stored secret is not text", ErrorKind::Other);
      }
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    if (found) return std::move(*found);
    if (any_locked) {
      return fail(fmt::format("{} (the collection holding the entry)", kLockedKeyringText), ErrorKind::Unavailable);
    }

    // Nothing visible: only an unlocked (or missing) default keyring makes that a real "absent".
    std::shared_ptr<Completion> alias_done;
    auto [alias_cb, alias_data] = op.expect(alias_done);
    secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, op.cancellable(),
                                alias_cb, alias_data);
    ZN_TRY(op.wait(*alias_done));
    ErrorHolder alias_err;
    GRef<SecretCollection> collection(secret_collection_for_alias_finish(alias_done->result, alias_err.out()));
    if (alias_err.error) return fail(op.error_of(alias_err.error, "Failed to read the default keyring"));
    if (collection && secret_collection_get_locked(collection.get())) {
      return fail(fmt::format("{} (its default collection)", kLockedKeyringText), ErrorKind::Unavailable);
    }
    return fail("No matching entry found in secure storage", ErrorKind::NotFound);
  }

  Status set_password(const SecretEntry& entry, std::string_view password, std::string_view label) override {
    Operation op(settings_, waits_);
    ZN_TRY_ASSIGN(auto service, open_service(op, SECRET_SERVICE_OPEN_SESSION));
    auto attributes = attributes_of(entry);
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    std::string label_text(label);
    std::shared_ptr<Completion> done;
    auto [cb, data] = op.expect(done);
    secret_service_store(service.get(), entry_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label_text.c_str(),
                         value, op.cancellable(), cb, data);
    secret_value_unref(value);
    ZN_TRY(op.wait(*done));
    ErrorHolder err;
    if (!secret_service_store_finish(service.get(), done->result, err.out())) {
      return fail(op.error_of(err.error, "Failed to store the secret"));
    }
    return ok();
  }

  Status delete_password(const SecretEntry& entry) override {
    Operation op(settings_, waits_);
    ZN_TRY_ASSIGN(auto service, open_service(op, SECRET_SERVICE_OPEN_SESSION));
    auto attributes = attributes_of(entry);
    std::shared_ptr<Completion> done;
    auto [cb, data] = op.expect(done);
    secret_service_clear(service.get(), entry_schema(), attributes.get(), op.cancellable(), cb, data);
    ZN_TRY(op.wait(*done));
    ErrorHolder err;
    secret_service_clear_finish(service.get(), done->result, err.out());  // false alone: nothing matched
    if (err.error) return fail(op.error_of(err.error, "Failed to remove the secret"));
    return ok();
  }

 private:
  SecretStoreSettings settings_;
  Waits waits_;
};

}  // namespace

std::unique_ptr<SecretStore> create_system_secret_store(SecretStoreSettings settings) {
  return std::make_unique<LinuxSecretStore>(settings);
}

}  // namespace zandrel::platform
