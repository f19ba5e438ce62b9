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

#include <fmt/format.h>

#include "base/log.hpp"
#include "observability/page_relay.hpp"
#include "shell/gtk/gtk_look.hpp"
#include "shell/gtk/page_window.hpp"
#include "shell/gtk/scheme_server.hpp"
#include "shell/page_language.hpp"

namespace zandrel::shell {
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";
// A dashboard shown at start appears once its page has reached the core, or after this long anyway.
constexpr std::chrono::milliseconds kRevealFallback{4000};
// The pill shows itself by then, or the shell shows it.
constexpr std::chrono::milliseconds kWidgetFallback{500};

// WebKit's own switch: no compositor, in this process and the web processes it starts.
constexpr char kNoCompositing[] = "WEBKIT_DISABLE_COMPOSITING_MODE";

}  // namespace

Result<std::unique_ptr<DesktopShell>> DesktopShell::create(const AssetBundle& assets, CommandSink& commands,
                                                           std::shared_ptr<platform::MainLoopExecutor> main_loop,
                                                           DesktopShellOptions options) {
  if (gdk_display_get_default() == nullptr) return fail("no display", ErrorKind::Unavailable);
  return std::unique_ptr<DesktopShell>(new DesktopShell(assets, commands, std::move(main_loop), std::move(options)));
}

DesktopShell::DesktopShell(const AssetBundle& assets, CommandSink& commands,
                           std::shared_ptr<platform::MainLoopExecutor> main_loop, DesktopShellOptions options)
    : loop_(std::move(main_loop)),
      server_(assets),
      bridge_(commands, *this, std::move(options.bridge)),
      updater_(std::move(options.updater)),
      relaunch_(std::move(options.relaunch)),
      crash_relay_(options.crash_relay ? std::move(options.crash_relay) : std::make_shared<observability::PageRelay>()),
      self_(std::make_shared<DesktopShell*>(this)) {
  // Classic scrollbars: overlay ones take no room, so the pages' reserved scrollbar gutter would be
  // ignored and their layout would differ from the one they are built and tested for.
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  if (!options.data_dir.empty()) {
    const std::string data = options.data_dir.string();
    const std::string cache = (options.data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context_ = webkit_web_context_new();
  }
  // WebKit's default cache model. The document-viewer one keeps no resource that no page holds, so
  // each page fetched its preloaded modules twice (80 requests at start instead of 29, 50 ms later
  // ready), for no memory that could be measured.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  register_page_scheme(context_, server_);
  const std::string language = page_language_from_environment();
  const gchar* languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context_, languages);
  PageSetup setup{context_, &bridge_, std::move(options.test_page_script), false};
  if (const char* off = std::getenv(kNoCompositing); off != nullptr && std::string_view(off) != "0") {
    log::info(kLogTarget, "the pages are drawn without WebKit's compositor");
  } else if (!gpu_available()) {
    setup.opaque_views_without_compositor = true;
    log::info(kLogTarget, "no GPU: the opaque pages are drawn without WebKit's compositor, the see-through pill with it");
  }

  look_ = std::make_unique<GtkLook>(loop_, [this] {
    for (const auto& w : windows_)
      if (w && w->first_screen_pending()) return true;
    return false;
  });
  const auto first_paint = [this] {
    if (look_) look_->first_screen_painted();
  };
  for (std::size_t i = 0; i < windows_.size(); ++i)
    windows_[i] = std::make_shared<PageWindow>(kWindows[i], setup, loop_, first_paint);
  // Mapped at once, the window would show GTK's own background (white) and then an empty view until
  // the page paints: it is shown once its page runs, painted in the page's colour until its first frame.
  if (options.dashboard == DashboardStart::Visible) windows_[1]->reveal_when_reached(kRevealFallback);
  // A page that waits for an answer is left alone: its answer would find no page.
  windows_[1]->release_when_hidden(options.hidden_dashboard_release,
                                   [this] { return !bridge_.awaiting_answer(kDashboardWindow); });
}

void DesktopShell::start_widget_fallback() {
  widget_fallback_ = loop_->start_timer(kWidgetFallback, [this] {
    if (auto main = find(kMainWindow); main && !gtk_widget_get_visible(main->widget())) {
      log::warn(kLogTarget, "the widget window was not shown by its page; showing it");
      gtk_widget_show(main->widget());
    }
  });
}

void prefer_cpu_painting() { ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0); }

bool gpu_available() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

DesktopShell::~DesktopShell() {
  if (updater_) updater_->stop();  // its replies and progress reach the bridge
  widget_fallback_.cancel();
  look_.reset();
  for (auto& w : windows_) w.reset();
  g_object_unref(context_);
}

PageBridge& DesktopShell::bridge() { return bridge_; }

std::shared_ptr<PageWindow> DesktopShell::find(std::string_view label) const {
  for (const auto& w : windows_)
    if (w && w->label() == label) return w;
  return nullptr;
}

void DesktopShell::set_close_handler(std::string_view label, std::function<void()> handler) {
  if (auto w = find(label)) w->set_close_handler(std::move(handler));
}

void DesktopShell::set_placement(std::string_view label, Placement placement) {
  if (auto w = find(label)) w->set_placement(std::move(placement));
}

GtkWindow* DesktopShell::window(std::string_view label) const {
  auto w = find(label);
  return w ? w->window() : nullptr;
}

PageWindow* DesktopShell::page_window(std::string_view label) const { return find(label).get(); }

WebKitWebView* DesktopShell::view(std::string_view label) const {
  auto w = find(label);
  return w ? w->view() : nullptr;
}

bool DesktopShell::view_running(std::string_view label) const {
  auto w = find(label);
  return w != nullptr && w->view_running();
}

bool DesktopShell::page_reached(std::string_view label) const {
  auto w = find(label);
  return w != nullptr && w->page_reached();
}

Status DesktopShell::rebuild_view(std::string_view label) {
  auto w = find(label);
  if (!w) return fail(fmt::format("no window configuration labelled {}", label), ErrorKind::NotFound);
  w->rebuild_view();
  return ok();
}

}  // namespace zandrel::shell
