/*
 * Asks an endpoint whether a newer release is offered and, if so, fetches that release and checks
 * its signature. `create` settles the settings once, so the two working calls need not test the
 * key or the running version again. What links those calls is the Update value: `check` fills it
 * with address, signature and headers, and `download_and_install` works from it without reading
 * the manifest again. Neither call changes the Updater; counters and verifier live on the stack of
 * the call.
 */
#include "shell/updater/updater.hpp"

#include "base/log.hpp"
#include "shell/app_info.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/version.hpp"

namespace zandrel::shell::updater {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::updater";

// The user sees these texts; a transport failure reads as a network failure to the pages.
Error transport_error(const Error& e, std::string_view what) {
  // A cancelled transfer keeps its own kind and leaves out the lower-level text, so "update
  // manifest was cancelled" never reads as a network failure.
  if (e.is(ErrorKind::Cancelled)) return Error{std::string(what) + " was cancelled", ErrorKind::Cancelled};
  return Error{"error sending request for the " + std::string(what) + ": " + e.text(), e.kind};
}

bool has_header(const http::Headers& headers, std::string_view name) {
  return http::find_header(headers, name).has_value();
}

}  // namespace

Updater::Updater(UpdaterSettings settings, std::shared_ptr<const http::Client> client, minisign::PublicKey key)
    : settings_(std::move(settings)), client_(std::move(client)), key_(key) {}

Result<std::unique_ptr<Updater>> Updater::create(UpdaterSettings settings, std::shared_ptr<const http::Client> client) {
  // `check` and `download_and_install` dereference `client_` without a test, so a null one has to
  // stop here.
  if (!client) return fail("the updater needs an HTTP client");
  auto key = minisign::public_key_from_base64(settings.public_key);
  if (!key) return fail("the updater's public key cannot be read: " + key.error().text(), ErrorKind::Parse);
  if (settings.targets.empty()) settings.targets = default_targets();
  if (settings.current_version.empty()) settings.current_version = std::string(kVersion);
  // The parsed value is dropped. The call is here so that an unreadable version fails at creation,
  // which is what lets `check` dereference its own parse of the same text untested.
  ZN_TRY(parse_version(settings.current_version));
  // With a step of 0 the comparison in `on_chunk` would hold even for an empty chunk and emit
  // events of length 0. With 1, each chunk that holds data is reported.
  if (settings.progress_step_bytes == 0) settings.progress_step_bytes = 1;
  return std::unique_ptr<Updater>(new Updater(std::move(settings), std::move(client), *key));
}

Result<std::optional<Update>> Updater::check(const http::Headers& headers, const std::atomic<bool>* cancel) const {
  http::Request request = http::Request::get(settings_.endpoint);
  request.headers = headers;
  // This default goes into the request only. The Update takes the caller's own `headers`, so the
  // download is not sent a JSON `Accept` that the caller did not ask for.
  if (!has_header(headers, "Accept")) request.headers.emplace_back("Accept", "application/json");
  request.timeout = settings_.check_timeout;
  request.max_response_bytes = settings_.max_manifest_bytes;
  request.cancel = cancel;
  auto response = client_->send(request);
  if (!response) return fail(transport_error(response.error(), "update manifest"));
  // A 204 response has no body, so it must be answered before the manifest is parsed.
  if (response->status == 204) return std::optional<Update>{};
  if (!response->ok())
    return fail("the update manifest could not be fetched (HTTP status " + std::to_string(response->status) + ")");

  ZN_TRY_ASSIGN(auto manifest, parse_manifest(response->body));
  auto offered = parse_version(manifest.version);
  if (!offered) return fail("the update manifest's version is not valid: " + offered.error().text(), ErrorKind::Parse);
  const auto current = parse_version(settings_.current_version);
  // An equal or older offer is no update: a manifest with 2.8.3 leaves a running 2.8.4 alone.
  if (!is_newer(*offered, *current)) {
    log::info(kLogTarget, "no update: the manifest offers {}, this is {}", offered->text(), current->text());
    return std::optional<Update>{};
  }
  ZN_TRY_ASSIGN(auto download, manifest.download_for(settings_.targets));
  log::info(kLogTarget, "update {} found for {}", offered->text(), download.target);
  Update update;
  update.version = manifest.version;
  update.current_version = settings_.current_version;
  update.date = manifest.pub_date;
  update.body = manifest.notes;
  update.target = download.target;
  update.url = download.url;
  update.signature = download.signature;
  update.headers = headers;
  return std::optional<Update>(std::move(update));
}

Status Updater::download_and_install(const Update& update, const std::function<void(const DownloadEvent&)>& on_event,
                                     const std::atomic<bool>* cancel) const {
  // A signature that cannot be read or was made with another key fails before any byte is fetched.
  auto signature = minisign::signature_from_base64(update.signature);
  if (!signature) return fail("the update's signature cannot be read: " + signature.error().text(), ErrorKind::Parse);
  // The verifier collects state chunk by chunk, so each call makes its own and parallel downloads
  // do not mix.
  ZN_TRY_ASSIGN(auto verifier, minisign::Verifier::create(key_, std::move(*signature)));

  const auto emit = [&](DownloadEvent event) {
    if (on_event) on_event(event);
  };
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0, unreported = 0;
  // The callbacks can only return false to stop the stream. The reason is left here and picked up
  // after `stream` returns.
  std::optional<Error> refusal;

  http::StreamRequest request;
  request.url = update.url;
  request.headers = update.headers;
  request.cancel = cancel;
  request.stall_timeout = settings_.download_stall_timeout;
  request.on_head = [&](const http::ResponseHead& head) {
    if (head.status < 200 || head.status >= 300) {
      refusal = Error{"the update download failed (HTTP status " + std::to_string(head.status) + ")"};
      return false;
    }
    // A response without an announced length passes this test; the running count in `on_chunk`
    // holds it to the same limit.
    if (head.content_length && *head.content_length > settings_.max_download_bytes) {
      refusal = Error{"the update download is larger than " + std::to_string(settings_.max_download_bytes) + " bytes"};
      return false;
    }
    total = head.content_length;
    emit({DownloadEvent::Kind::Started, total, 0});
    return true;
  };
  request.on_chunk = [&](std::string_view chunk) {
    received += chunk.size();
    if (received > settings_.max_download_bytes) {
      refusal = Error{"the update download is larger than " + std::to_string(settings_.max_download_bytes) + " bytes"};
      return false;
    }
    verifier.update(chunk);
    unreported += chunk.size();
    // With a step of 65536 and chunks of 40000 bytes, the first chunk is only counted; the second
    // brings the count to 80000, which goes out as one event, and counting restarts at 0.
    if (unreported >= settings_.progress_step_bytes) {
      emit({DownloadEvent::Kind::Progress, total, unreported});
      unreported = 0;
    }
    return true;
  };
  auto streamed = client_->stream(request);
  if (!streamed) {
    // Our own reason comes first, because the stream error only reflects that a callback stopped
    // the transfer.
    if (refusal) return fail(*refusal);
    const auto& e = streamed.error();
    if (e.kind == http::StreamError::Kind::Cancelled) return fail("the update download was cancelled", ErrorKind::Cancelled);
    if (e.kind == http::StreamError::Kind::CallbackFailed) return fail("the update download failed: " + e.text);
    return fail(transport_error(Error{e.text.empty() ? "the transfer broke off" : e.text, e.error_kind},
                                "update download"));
  }
  // Sends the remainder below one step, so that the Progress lengths add up to `received`.
  if (unreported > 0) emit({DownloadEvent::Kind::Progress, total, unreported});
  // Finished says that the bytes have arrived, not that they are genuine: the signature is judged
  // afterwards, and an error can still follow this event.
  emit({DownloadEvent::Kind::Finished, total, 0});

  if (auto verified = verifier.finish(); !verified) {
    log::warn(kLogTarget, "refused the update {}: {}", update.version, verified.error().text());
    return fail(verified.error());
  }
  log::info(kLogTarget, "update {} downloaded and verified ({} bytes)", update.version, received);
  // No package kind of this system installs itself: the package manager does it.
  return fail(std::string(kNoInstallerText), ErrorKind::Unavailable);
}

Result<std::shared_ptr<const http::Client>> make_update_client(const http::Network& network) {
  http::ClientOptions options;
  options.maker_service = false;
  options.report_failures = false;
  ZN_TRY_ASSIGN(auto client, network.client(options));
  return std::shared_ptr<const http::Client>(std::move(client));
}

}  // namespace zandrel::shell::updater
