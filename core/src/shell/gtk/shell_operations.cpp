// The shell's operations (`ShellHost::run`), the scripts run in the pages (`run_script`) and the events
// delivered to them or kept for them (`deliver_event`, `take_events`).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "observability/page_relay.hpp"
#include "shell/gtk/desktop_shell.hpp"
#include "shell/gtk/gtk_look.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/gtk/page_window.hpp"
#include "shell/gtk/window_drag.hpp"

namespace zandrel::shell {
namespace {

// The operations on the caller's own window.
void run_on_window(PageWindow& w, ShellOperation operation, CommandSink::Reply reply) {
  GtkWindow* window = w.window();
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
      w.close_requested();
      break;
    case ShellOperation::WindowHide:
      hide_in_place(window);
      break;
    case ShellOperation::WindowShow:
      gtk_widget_show(w.widget());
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

// Runs `script` in the page of window `label` when it is still the page `page` (0: whichever page is
// loaded). Main thread.
void DesktopShell::run_script_now(const std::string& label, std::uint64_t page, const std::string& script) {
  auto w = find(label);
  if (w == nullptr || w->view() == nullptr) return;
  if (page != 0 && page != w->page()) return;  // the page has been reloaded
  webkit_web_view_evaluate_javascript(w->view(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// `reply` for an answer that may come from another thread, and after the shell is gone: it is carried
// to the main loop and dropped there when the shell has ended meanwhile, or dropped at once when the
// main loop's executor is gone too.
CommandSink::Reply DesktopShell::on_main_loop(Reply reply) {
  return [weak = std::weak_ptr<DesktopShell*>(self_), loop = std::weak_ptr<Executor>(loop_),
          reply = std::move(reply)](bool ok, std::string json) {
    auto executor = loop.lock();
    if (!executor) return;
    executor->post([weak, reply, ok, json = std::move(json)]() mutable {
      // On the main thread a live shell is still there: it ends there too.
      if (weak.lock()) reply(ok, std::move(json));
    });
  };
}

void DesktopShell::run_script(const std::string& label, std::uint64_t page, std::string script) {
  loop_->post([weak = std::weak_ptr<DesktopShell*>(self_), label, page, script = std::move(script)] {
    if (auto self = weak.lock()) (*self)->run_script_now(label, page, script);
  });
}

void DesktopShell::deliver_event(const std::string& label, std::string event, std::string script) {
  loop_->post([weak = std::weak_ptr<DesktopShell*>(self_), label, event = std::move(event), script = std::move(script)]() mutable {
    if (auto self = weak.lock()) (*self)->deliver_event_now(label, event, std::move(script));
  });
}

// An event goes to the page now loaded unless it is one the page must show and the page does not listen
// to it yet (a view whose web process ended has no page): it is then kept until a page does.
void DesktopShell::deliver_event_now(const std::string& label, std::string_view event, std::string script) {
  auto w = find(label);
  if (w == nullptr) return;
  const std::uint64_t page = w->view_running() ? w->page() : 0;
  if (auto now = held_events_.offer(label, page, event, std::move(script))) run_script_now(label, 0, *now);
}

void DesktopShell::take_events(const std::string& label, std::uint64_t page, std::vector<std::string> events) {
  auto w = find(label);
  if (w == nullptr || !w->view_running() || w->page() != page) return;  // a page that has gone since
  for (const auto& script : held_events_.listening(label, page, events)) run_script_now(label, page, script);
}

void DesktopShell::run(ShellOperation operation, const std::string& label, const json::Value& args, Reply reply) {
  auto w = find(label);
  if (w == nullptr) return reply(false, json_text("Window not found"));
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
      return start_window_drag(w, loop_, std::move(reply));
    case ShellOperation::OpenerOpenUrl:
      // The bridge has checked the target against the opener's pattern.
      if (auto opened = open_in_browser(args.at("url").get_ref<const std::string&>()); !opened)
        return reply(false, json_text(opened.error().text()));
      break;
    case ShellOperation::AppSetTheme:
      // The bridge has checked that the theme is "dark" or "light".
      look_->set(args.at("theme").get_ref<const std::string&>() == "dark");
      break;
    case ShellOperation::UpdaterCheck:
      if (!updater_) return reply(false, json_text("The updater is not available in this build"));
      return updater_->check(args, std::move(reply));
    case ShellOperation::UpdaterDownloadAndInstall: {
      if (!updater_) return reply(false, json_text("The updater is not available in this build"));
      auto progress = [bridge = &bridge_, label](std::string payload) {
        bridge->emit_to(label, "shell://updater-progress", std::move(payload));
      };
      return updater_->download_and_install(std::move(progress), std::move(reply));
    }
    case ShellOperation::ProcessRelaunch:
      if (!relaunch_) return reply(false, json_text("Relaunch is not available in this build"));
      reply(true, "null");
      relaunch_();
      return;
    case ShellOperation::CrashEnvelope: {
      const auto field = args.find("envelope");
      const auto* envelope = field == args.end() ? nullptr : field->get_ptr<const std::string*>();
      if (envelope == nullptr) return reply(false, json_text("missing field `envelope`"));
      return crash_relay_->forward_envelope(*envelope,
                                                   [reply = on_main_loop(std::move(reply))](Status sent) mutable {
                                                     if (sent)
                                                       reply(true, "null");
                                                     else
                                                       reply(false, json_text(sent.error().text()));
                                                   });
    }
    case ShellOperation::CrashBreadcrumb: {
      const auto breadcrumb = args.find("breadcrumb");
      if (breadcrumb == args.end()) return reply(false, json_text("missing field `breadcrumb`"));
      if (auto kept = crash_relay_->add_breadcrumb(*breadcrumb); !kept)
        return reply(false, json_text(kept.error().text()));
      break;
    }
  }
  reply(true, "null");
}

}  // namespace zandrel::shell
