// Wrappers of the model and cloud-mode commands. All are asynchronous: they wait for the engine lock,
// check model files on the blocking pool or download. `load_model`, `delete_model`, `download_model`
// and `set_transcription_mode` run their bodies under the command failure reporting.

#include "auth/service.hpp"
#include "base/clock.hpp"
#include "base/event_sink.hpp"
#include "commands/answer.hpp"
#include "commands/args.hpp"
#include "commands/wrappers_by_area.hpp"
#include "observability/observability.hpp"
#include "storage/config_state.hpp"
#include "transcription/cloud_mode.hpp"
#include "transcription/model_control.hpp"

namespace zandrel::commands {
namespace {

namespace tr = zandrel::transcription;
using auth::service::SharedAuthService;
using storage::ConfigState;
using tr::ModelManagerHolder;
using tr::ModelSwitchGate;
using tr::TranscriberState;

// The lookup helpers below pass the request's own command name with the key, so one helper can
// serve several wrappers and a failure still belongs to the command that was called.
Result<EventSink*> app_of(const Services& s, const Request& r) { return lookup(s.events, "app", r.name()); }
Result<TranscriberState*> transcriber_of(const Services& s, const Request& r) {
  return lookup(s.transcriber, "transcriber", r.name());
}
Result<ModelManagerHolder*> models_of(const Services& s, const Request& r) {
  return lookup(s.model_manager, "modelManager", r.name());
}
Result<ModelSwitchGate*> gate_of(const Services& s, const Request& r) {
  return lookup(s.switch_gate, "switchGate", r.name());
}
Result<ConfigState*> config_of(const Services& s, const Request& r) {
  return lookup(s.config_state, "configState", r.name());
}

// Where the bodies run their file checks, loads and detached work. Looked up after the declared
// parameters, so a missing pool never hides an earlier failure.
Result<tr::Runtime> runtime_of(const Services& s, const Request& r) {
  // Both pools go under the key "app", the same key the event sink uses, so the key alone does not
  // tell which of the three is missing.
  ZN_TRY_ASSIGN(Executor * tasks, lookup(s.task_pool, "app", r.name()));
  ZN_TRY_ASSIGN(Executor * blocking, lookup(s.blocking_pool, "app", r.name()));
  tr::Runtime rt{*tasks, *blocking, SystemClock::instance()};
  // Unlike the pools, the network is optional: when it is null the runtime keeps its default and
  // the command carries on.
  if (s.network != nullptr) rt.network = *s.network;
  return rt;
}

// ---- models ----

void get_models(const Services& s, Request& r) {
  // The order of these lines is the order in which failures are answered: the first one that fails
  // ends the wrapper, and the body runs only when all have succeeded.
  ZN_ARG(r, ModelManagerHolder * models, models_of(s, r));
  ZN_ARG(r, tr::Runtime rt, runtime_of(s, r));
  answer_result(r, tr::get_models(*models, rt), tr::model_infos_json);
}

void any_model_downloaded(const Services& s, Request& r) {
  ZN_ARG(r, ModelManagerHolder * models, models_of(s, r));
  ZN_ARG(r, tr::Runtime rt, runtime_of(s, r));
  answer_result(r, tr::any_model_downloaded(*models, rt), json_bool);
}

// The sink is looked up before the arguments are decoded, and the other services after them. A
// call without `modelName` therefore fails on the argument even if the model manager is missing
// too, but a missing sink comes before both.
void download_model(const Services& s, Request& r) {
  ZN_ARG(r, EventSink * app, app_of(s, r));
  Args args(r);
  ZN_ARG(r, std::string name, args.text("modelName"));
  ZN_ARG(r, ModelManagerHolder * models, models_of(s, r));
  ZN_ARG(r, tr::Runtime rt, runtime_of(s, r));
  // The lambda borrows the wrapper's locals by reference, so they are valid only until the wrapper
  // returns. Work that the body leaves running needs its own copies of `name` and `rt`.
  answer_status(r, observability::instrument_command("download_model",
                                                     [&] { return tr::download_model(*app, *models, name, rt); }));
}

void load_model(const Services& s, Request& r) {
  ZN_ARG(r, EventSink * app, app_of(s, r));
  Args args(r);
  ZN_ARG(r, std::string name, args.text("modelName"));
  ZN_ARG(r, TranscriberState * transcriber, transcriber_of(s, r));
  ZN_ARG(r, ModelManagerHolder * models, models_of(s, r));
  // The same gate object reaches `load_model`, `delete_model` and `set_transcription_mode`, the
  // three bodies here that also get both the transcriber and the model manager. `download_model`
  // takes neither the gate nor the transcriber.
  ZN_ARG(r, ModelSwitchGate * gate, gate_of(s, r));
  ZN_ARG(r, tr::Runtime rt, runtime_of(s, r));
  answer_status(r, observability::instrument_command(
                       "load_model", [&] { return tr::load_model(*app, name, *transcriber, *models, *gate, rt); }));
}

void delete_model(const Services& s, Request& r) {
  ZN_ARG(r, EventSink * app, app_of(s, r));
  Args args(r);
  ZN_ARG(r, std::string name, args.text("modelName"));
  ZN_ARG(r, TranscriberState * transcriber, transcriber_of(s, r));
  ZN_ARG(r, ModelManagerHolder * models, models_of(s, r));
  // Taken like the others although deleting reads no setting.
  ZN_ARG(r, [[maybe_unused]] ConfigState * config, config_of(s, r));
  // By this point a missing config state has already failed the command, so deleting depends on
  // that service being present even though its value goes unused.
  ZN_ARG(r, ModelSwitchGate * gate, gate_of(s, r));
  ZN_ARG(r, tr::Runtime rt, runtime_of(s, r));
  answer_status(r, observability::instrument_command(
                       "delete_model", [&] { return tr::delete_model(*app, name, *transcriber, *models, *gate, rt); }));
}

// ---- engine and cloud mode ----

void is_model_loaded(const Services& s, Request& r) {
  // No runtime is looked up for this query or for `get_transcription_mode`, so both can answer
  // without the pools.
  ZN_ARG(r, TranscriberState * transcriber, transcriber_of(s, r));
  answer_result(r, tr::is_model_loaded(*transcriber), json_bool);
}

void get_transcription_mode(const Services& s, Request& r) {
  ZN_ARG(r, TranscriberState * transcriber, transcriber_of(s, r));
  // The mode is plain text and must be written as a JSON string to be a valid answer.
  answer_result(r, tr::get_transcription_mode(*transcriber), [](const std::string& mode) { return json_text(mode); });
}

// Gathers everything a switch to either kind of engine could need before the body looks at `mode`.
// A missing sign-in service or base address therefore fails the command whatever mode was asked
// for.
void set_transcription_mode(const Services& s, Request& r) {
  ZN_ARG(r, EventSink * app, app_of(s, r));
  Args args(r);
  ZN_ARG(r, std::string mode, args.text("mode"));
  // An absent language is not a failure: it reaches the body as an empty optional, while an absent
  // `mode` ends the call one line earlier.
  ZN_ARG(r, std::optional<std::string> language, args.opt_text("language"));
  ZN_ARG(r, TranscriberState * transcriber, transcriber_of(s, r));
  ZN_ARG(r, ModelManagerHolder * models, models_of(s, r));
  ZN_ARG(r, const SharedAuthService* auth, lookup(s.auth_service, "authService", r.name()));
  ZN_ARG(r, const std::string* api_base_url, lookup(s.api_base_url, "apiBaseUrl", r.name()));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  ZN_ARG(r, ModelSwitchGate * gate, gate_of(s, r));
  ZN_ARG(r, tr::Runtime rt, runtime_of(s, r));
  tr::groq::CloudClientOptions options;
  // Cloud clients use the same blocking pool and network as the rest of the command. Both are read
  // from `rt`, so this must follow `runtime_of`, which settles whether a network was supplied.
  options.blocking = &rt.blocking;
  options.network = rt.network;
  // The body receives a factory instead of a finished client, so no client has to exist before the
  // body asks for one. The factory is given a token source, not a token read at this point.
  const tr::CloudClientFactory make_cloud_client =
      tr::cloud_client_factory(*api_base_url, auth::service::access_token_source(*auth), *config, options);
  // This adapter and the factory are locals passed to the body, so anything that keeps them after
  // the command ends must hold a copy.
  tr::ConfigTranscriptionSettings settings(*config);
  answer_status(r, observability::instrument_command("set_transcription_mode", [&] {
                  return tr::set_transcription_mode(*app, mode, language, settings, make_cloud_client, *transcriber,
                                                    *models, *gate, rt);
                }));
}

// Changes the language without the gate, the sink or a runtime; the transcriber and the config
// state are enough. A missing language is passed on as an empty optional for the body to
// interpret.
void set_cloud_language(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::optional<std::string> language, args.opt_text("language"));
  ZN_ARG(r, TranscriberState * transcriber, transcriber_of(s, r));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  answer_status(r, tr::set_cloud_language(*transcriber, *config, language));
}

// Follows the same steps as `set_cloud_language`: the argument is decoded first, so a malformed
// provider is answered before a missing service.
void set_cloud_provider(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::optional<std::string> provider, args.opt_text("provider"));
  ZN_ARG(r, TranscriberState * transcriber, transcriber_of(s, r));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  answer_status(r, tr::set_cloud_provider(*transcriber, *config, provider));
}

// The answer is a constant and does not depend on what `set_cloud_provider` was given. The config
// state is looked up only so that the command fails when it is missing.
void get_cloud_provider(const Services& s, Request& r) {
  ZN_ARG(r, [[maybe_unused]] ConfigState * config, config_of(s, r));
  r.answer_ok(json_text(tr::kCloudProviderAnswer));
}

}  // namespace

// Each slot is the command's position in `kCommands`, worked out at compile time: `get_models`
// lands in slot 44 and `get_cloud_provider` in slot 54. A misspelt name stops the build, but a
// forgotten line does not; that slot just keeps what the table held before.
void add_model_wrappers(WrapperTable& t) {
  t[index_of("get_models")] = get_models;
  t[index_of("any_model_downloaded")] = any_model_downloaded;
  t[index_of("download_model")] = download_model;
  t[index_of("load_model")] = load_model;
  t[index_of("delete_model")] = delete_model;
  t[index_of("is_model_loaded")] = is_model_loaded;
  t[index_of("get_transcription_mode")] = get_transcription_mode;
  t[index_of("set_transcription_mode")] = set_transcription_mode;
  t[index_of("set_cloud_language")] = set_cloud_language;
  t[index_of("set_cloud_provider")] = set_cloud_provider;
  t[index_of("get_cloud_provider")] = get_cloud_provider;
}

}  // namespace zandrel::commands
