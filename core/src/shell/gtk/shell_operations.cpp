// The shell's operations (`ShellHost::run`) and the scripts run in the pages (`run_script`).
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/gtk_look.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/gtk/shell_state.hpp"
#include "shell/gtk/window_building.hpp"
#include "shell/gtk/window_drag.hpp"

namespace zandrel::shell {
namespace {

using State = DesktopShell::State;

// Runs `script` in the page of window `label` when it is still the page `page` (0: whichever page is
// loaded). Main thread.
void run_script_now(State& state, const std::string& label, std::uint64_t page, const std::string& script) {
  auto* w = state.find(label);
  if (w == nullptr || w->view == nullptr) return;
  if (page != 0 && page != w->page) return;  // the page has been reloaded
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// `reply` for an answer that may come from another thread, and after the shell is gone: it is carried
// to the main loop and dropped there when the shell has ended meanwhile, or dropped at once when the
// main loop's executor is gone too.
CommandSink::Reply on_main_loop(const std::shared_ptr<State>& state, CommandSink::Reply reply) {
  return [weak = std::weak_ptr<State>(state), loop = std::weak_ptr<Executor>(state->loop),
          reply = std::move(reply)](bool ok, std::string json) {
    auto executor = loop.lock();
    if (!executor) return;
    executor->post([weak, reply, ok, json = std::move(json)]() mutable {
      // On the main thread a live state means a live shell: both end there, together.
      if (weak.lock()) reply(ok, std::move(json));
    });
  };
}

// The operations on the caller's own window.
void run_on_window(State::Window& w, ShellOperation operation, CommandSink::Reply reply) {
  GtkWindow* window = GTK_WINDOW(w.window);
  switch (operation) {
    case ShellOperation::WindowMinimize:
      gtk_window_iconify(window);
      break;
    case ShellOperation::WindowToggleMaximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case ShellOperation::WindowClose:
      close_requested(w);
      break;
    case ShellOperation::WindowHide:
      hide_in_place(window);
      break;
    case ShellOperation::WindowShow:
      gtk_widget_show(w.window);
      break;
    case ShellOperation::WindowSetFocus:
      if (gtk_window_get_accept_focus(window)) gtk_window_present(window);
      break;
    case ShellOperation::WindowIsMaximized:
      return reply(true, gtk_window_is_maximized(window) ? "true" : "false");
    default:
      break;  // not an operation on a window: `run` takes it
  }
  reply(true, "null");
}

}  // namespace

void DesktopShell::run_script(const std::string& label, std::uint64_t page, std::string script) {
  state_->loop->post([weak = std::weak_ptr<State>(state_), label, page, script = std::move(script)] {
    if (auto state = weak.lock()) run_script_now(*state, label, page, script);
  });
}

void DesktopShell::run(ShellOperation operation, const std::string& label, const json::Value& args, Reply reply) {
  auto* w = state_->find(label);
  if (w == nullptr || w->window == nullptr) return reply(false, json_text("Window not found"));
  switch (operation) {
    case ShellOperation::WindowMinimize:
    case ShellOperation::WindowToggleMaximize:
    case ShellOperation::WindowClose:
    case ShellOperation::WindowHide:
    case ShellOperation::WindowShow:
    case ShellOperation::WindowSetFocus:
    case ShellOperation::WindowIsMaximized:
      return run_on_window(*w, operation, std::move(reply));
    case ShellOperation::WindowStartDragging:
      return start_window_drag(state_, *w, std::move(reply));
    case ShellOperation::OpenerOpenUrl:
      // The bridge has checked the target against the opener's pattern.
      if (auto opened = open_in_browser(args.at("url").get_ref<const std::string&>()); !opened)
        return reply(false, json_text(opened.error().text()));
      break;
    case ShellOperation::AppSetTheme:
      // The bridge has checked that the theme is "dark" or "light".
      state_->look->set(args.at("theme").get_ref<const std::string&>() == "dark");
      break;
    case ShellOperation::UpdaterCheck:
      if (!state_->updater) return reply(false, json_text("The updater is not available in this build"));
      return state_->updater->check(args, std::move(reply));
    case ShellOperation::UpdaterDownloadAndInstall: {
      if (!state_->updater) return reply(false, json_text("The updater is not available in this build"));
      auto progress = [bridge = &state_->bridge, label](std::string payload) {
        bridge->emit_to(label, "shell://updater-progress", std::move(payload));
      };
      return state_->updater->download_and_install(std::move(progress), std::move(reply));
    }
    case ShellOperation::ProcessRelaunch:
      if (!state_->relaunch) return reply(false, json_text("Relaunch is not available in this build"));
      reply(true, "null");
      state_->relaunch();
      return;
    case ShellOperation::CrashEnvelope: {
      const auto field = args.find("envelope");
      const auto* envelope = field == args.end() ? nullptr : field->get_ptr<const std::string*>();
      if (envelope == nullptr) return reply(false, json_text("missing field `envelope`"));
      return state_->crash_relay->forward_envelope(*envelope,
                                                   [reply = on_main_loop(state_, std::move(reply))](Status sent) mutable {
                                                     if (sent)
                                                       reply(true, "null");
                                                     else
                                                       reply(false, json_text(sent.error().text()));
                                                   });
    }
    case ShellOperation::CrashBreadcrumb: {
      const auto breadcrumb = args.find("breadcrumb");
      if (breadcrumb == args.end()) return reply(false, json_text("missing field `breadcrumb`"));
      if (auto kept = state_->crash_relay->add_breadcrumb(*breadcrumb); !kept)
        return reply(false, json_text(kept.error().text()));
      break;
    }
  }
  reply(true, "null");
}

}  // namespace zandrel::shell
