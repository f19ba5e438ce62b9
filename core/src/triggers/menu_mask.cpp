/*
 * Sends the mask key's press and release as one pool job and warns when the injector took fewer
 * than both.
 */
#include "triggers/menu_mask.hpp"

#include <array>

#include "base/log.hpp"
#include "triggers/listener_texts.hpp"

namespace zandrel::triggers {

void InjectedMenuMask::send() {
  // The job holds the injector, not `this`, so it may outlive this object.
  pool_.post([&injector = injector_] {
    constexpr std::array<platform::KeyEvent, 2> kMask{{{platform::Key::Mask, true}, {platform::Key::Mask, false}}};
    const std::size_t sent = injector.send_keys(kMask).count;
    if (sent < kMask.size())
      log::warn(kLogTarget, "Start Menu mask key injection incomplete ({}/{} inputs sent)", sent, kMask.size());
  });
}

}  // namespace zandrel::triggers
