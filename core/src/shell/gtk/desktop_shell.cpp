#include "shell/gtk/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "shell/gtk/gtk_look.hpp"
#include "shell/gtk/scheme_server.hpp"
#include "shell/gtk/shell_state.hpp"
#include "shell/gtk/window_building.hpp"
#include "shell/page_language.hpp"

namespace zandrel::shell {
namespace {

using State = DesktopShell::State;

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";
// A dashboard shown at start appears once its page has reached the core, or after this long anyway.
constexpr std::chrono::milliseconds kRevealFallback{4000};
// The pill shows itself by then, or the shell shows it.
constexpr std::chrono::milliseconds kWidgetFallback{500};

// WebKit's own switch: no compositor, in this process and the web processes it starts.
constexpr char kNoCompositing[] = "WEBKIT_DISABLE_COMPOSITING_MODE";

void reveal_fallback(State* state) {
  for (auto& w : state->windows) {
    if (!w.reveal_pending) continue;
    w.reveal_pending = false;
    log::warn(kLogTarget, "the page of window {} has not reached the core yet; showing the window", w.label);
    gtk_widget_show(w.window);
  }
}

void surface_widget_fallback(State* state) {
  if (auto* main = state->find(kMainWindow); main && !gtk_widget_get_visible(main->window)) {
    log::warn(kLogTarget, "the widget window was not shown by its page; showing it");
    gtk_widget_show(main->window);
  }
}

}  // namespace

Result<std::unique_ptr<DesktopShell>> DesktopShell::create(const AssetBundle& assets, CommandSink& commands,
                                                           std::shared_ptr<platform::MainLoopExecutor> main_loop,
                                                           DesktopShellOptions options) {
  if (gdk_display_get_default() == nullptr) return fail("no display", ErrorKind::Unavailable);
  std::unique_ptr<DesktopShell> shell(new DesktopShell(nullptr));
  auto state = std::make_shared<State>(assets, commands, *shell, std::move(options.bridge), std::move(options.updater));
  state->relaunch = std::move(options.relaunch);
  state->crash_relay = options.crash_relay ? std::move(options.crash_relay) : std::make_shared<observability::PageRelay>();
  state->test_page_script = std::move(options.test_page_script);
  state->loop = std::move(main_loop);
  state->look = std::make_unique<GtkLook>(state->loop, [state = state.get()] {
    for (const auto& w : state->windows)
      if (w.view != nullptr && !w.first_painted) return true;
    return false;
  });
  shell->state_ = state;

  // Classic scrollbars: overlay ones take no room, so the pages' reserved scrollbar gutter would be
  // ignored and their layout would differ from the one they are built and tested for.
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  if (!options.data_dir.empty()) {
    const std::string data = options.data_dir.string();
    const std::string cache = (options.data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    state->context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    state->context = webkit_web_context_new();
  }
  // WebKit's default cache model. The document-viewer one keeps no resource that no page holds, so
  // each page fetched its preloaded modules twice (80 requests at start instead of 29, 50 ms later
  // ready), for no memory that could be measured.
  webkit_web_context_set_cache_model(state->context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  register_page_scheme(*state);
  const std::string language = page_language_from_environment();
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(state->context, languages);
  if (const char* off = std::getenv(kNoCompositing); off != nullptr && std::string_view(off) != "0") {
    log::info(kLogTarget, "the pages are drawn without WebKit's compositor");
  } else if (!gpu_available()) {
    state->opaque_views_without_compositor = true;
    log::info(kLogTarget, "no GPU: the opaque pages are drawn without WebKit's compositor, the see-through pill with it");
  }

  build_window(*state, state->windows[0], kWindows[0]);
  build_window(*state, state->windows[1], kWindows[1]);
  if (options.dashboard == DashboardStart::Visible) {
    // Mapped at once, the window would show GTK's own background (white) and then an empty view until
    // the page paints: it is shown once its page runs, painted in the page's colour until its first frame.
    state->windows[1].reveal_pending = true;
    state->reveal_fallback = state->loop->start_timer(kRevealFallback, [state = state.get()] { reveal_fallback(state); });
  }
  return shell;
}

void DesktopShell::start_widget_fallback() {
  state_->widget_fallback =
      state_->loop->start_timer(kWidgetFallback, [state = state_.get()] { surface_widget_fallback(state); });
}

void hide_in_place(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!gtk_widget_get_visible(widget)) return;
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_widget_hide(widget);
  gtk_window_move(window, x, y);
}

void prefer_cpu_painting() { ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0); }

bool gpu_available() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

DesktopShell::DesktopShell(std::shared_ptr<State> state) : state_(std::move(state)) {}

DesktopShell::~DesktopShell() {
  if (!state_) return;
  if (state_->updater) state_->updater->stop();  // its replies and progress reach the bridge
  state_->widget_fallback.cancel();
  state_->reveal_fallback.cancel();
  state_->look.reset();
  for (auto& w : state_->windows) {
    drop_view(w);
    if (w.window != nullptr) {
      g_signal_handlers_disconnect_by_data(w.window, &w);
      gtk_widget_destroy(w.window);
    }
    w = {};
  }
  if (state_->context != nullptr) g_object_unref(state_->context);
}

PageBridge& DesktopShell::bridge() { return state_->bridge; }

void DesktopShell::set_close_handler(std::string_view label, std::function<void()> handler) {
  if (auto* w = state_->find(label)) w->on_close = std::move(handler);
}

void DesktopShell::set_placement(std::string_view label, Placement placement) {
  if (auto* w = state_->find(label)) w->placement = std::move(placement);
}

GtkWindow* DesktopShell::window(std::string_view label) const {
  auto* w = state_->find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* DesktopShell::view(std::string_view label) const {
  auto* w = state_->find(label);
  return w ? w->view : nullptr;
}

bool DesktopShell::page_reached(std::string_view label) const {
  auto* w = state_->find(label);
  return w != nullptr && w->page_reached;
}

}  // namespace zandrel::shell
