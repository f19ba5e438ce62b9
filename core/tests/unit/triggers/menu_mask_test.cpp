// The menu mask through the input injector: the mask key's press and release, sent on the pool, and a
// short injection warned about.

#include <gtest/gtest.h>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "platform/fake/fake_input_injector.hpp"
#include "triggers/menu_mask.hpp"

namespace zandrel::triggers {
namespace {

using platform::Key;
using platform::KeyEvent;

TEST(InjectedMenuMask, SendsTheMaskKeyOnThePoolAndWarnsWhenItFallsShort) {
  platform::FakeInputInjector injector;
  ManualExecutor pool;
  InjectedMenuMask mask(injector, pool);
  log::Capture capture(log::Level::Warn);

  mask.send();
  EXPECT_TRUE(injector.sent().empty()) << "sent on the caller's thread";
  pool.drain();
  EXPECT_EQ(injector.sent(), (std::vector<KeyEvent>{{Key::Mask, true}, {Key::Mask, false}}));
  EXPECT_TRUE(capture.lines().empty());

  injector.cut_next_call(1);
  mask.send();
  pool.drain();
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].message, "Start Menu mask key injection incomplete (1/2 inputs sent)");
}

}  // namespace
}  // namespace zandrel::triggers
