/*
 * Builds the wrapper table on the first call by passing one local table through the add function
 * of each area in turn; later calls return that same constant object.
 */
#include "commands/dispatcher.hpp"
#include "commands/wrappers_by_area.hpp"

namespace zandrel::commands {

const WrapperTable& wrappers() {
  static const WrapperTable table = [] {
    WrapperTable t{};
    add_window_wrappers(t);
    add_app_wrappers(t);
    add_settings_wrappers(t);
    add_statistics_wrappers(t);
    add_vocabulary_wrappers(t);
    add_audio_wrappers(t);
    add_model_wrappers(t);
    add_key_wrappers(t);
    add_dictation_wrappers(t);
    add_auth_wrappers(t);
    add_permission_wrappers(t);
    return t;
  }();
  return table;
}

}  // namespace zandrel::commands
