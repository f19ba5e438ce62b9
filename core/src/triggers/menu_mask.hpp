#pragma once
// The menu mask (services.hpp) through the input injector: the mask key's press and release
// (platform::Key::Mask) sent as a job on the pool, so the listener's sequence never waits for the
// injector (a paste into a slow window holds it for a while). The injector and the pool must outlive
// this object. Log target: zandrel_desktop_lib::utils::push_to_talk.

#include "base/executor.hpp"
#include "platform/input_injector.hpp"
#include "triggers/services.hpp"

namespace zandrel::triggers {

class InjectedMenuMask final : public MenuMask {
 public:
  InjectedMenuMask(platform::InputInjector& injector, Executor& pool) : injector_(injector), pool_(pool) {}
  void send() override;

 private:
  platform::InputInjector& injector_;
  Executor& pool_;
};

}  // namespace zandrel::triggers
