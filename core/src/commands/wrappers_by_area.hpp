#pragma once
// Each area's wrapper file fills its rows of the wrapper table.

#include "commands/dispatcher.hpp"

namespace zandrel::commands {

void add_window_wrappers(WrapperTable& table);
void add_app_wrappers(WrapperTable& table);
void add_settings_wrappers(WrapperTable& table);
void add_statistics_wrappers(WrapperTable& table);
void add_vocabulary_wrappers(WrapperTable& table);
void add_audio_wrappers(WrapperTable& table);
void add_model_wrappers(WrapperTable& table);
void add_key_wrappers(WrapperTable& table);
void add_dictation_wrappers(WrapperTable& table);
void add_auth_wrappers(WrapperTable& table);
void add_permission_wrappers(WrapperTable& table);

}  // namespace zandrel::commands
