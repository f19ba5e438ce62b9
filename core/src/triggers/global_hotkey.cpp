/*
 * Swaps the application's global shortcut for a new chord by normalising the text, clearing the
 * old registration, parsing and registering, with the first failure ending the sequence.
 */
#include "triggers/global_hotkey.hpp"

#include "base/log.hpp"
#include "utils/hotkey.hpp"

namespace zandrel::triggers {

Status register_global_hotkey(std::string_view chord, platform::GlobalShortcuts& shortcuts,
                              platform::ShortcutHandler handler) {
  ZN_TRY_ASSIGN(const std::string normalized, utils::hotkey::normalize_hotkey(chord));
  log::info(kHotkeyLogTarget, "Registering global hotkey from config: '{}' -> '{}'", chord, normalized);
  // Runs only once normalising has succeeded; a parse or registration failure after this point
  // leaves no shortcut registered.
  shortcuts.unregister_all();
  auto accelerator = platform::parse_accelerator(normalized);
  if (!accelerator)
    return fail(fmt::format("Failed to parse normalized hotkey '{}': {}", normalized, accelerator.error().message));
  ZN_TRY(shortcuts.register_shortcut(*accelerator, std::move(handler)));
  log::info(kHotkeyLogTarget, "Global hotkey registered successfully");
  return ok();
}

}  // namespace zandrel::triggers
