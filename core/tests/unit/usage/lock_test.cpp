// A store lock broken by a holder that failed stays broken for the store's life, and only that store's
// operations fail.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/event_sink.hpp"
#include "usage/statistics/history_commands.hpp"
#include "usage/statistics/recording.hpp"
#include "usage/vocabulary/vocabulary_commands.hpp"
#include "detection/analyzer.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "usage/word_stats/word_stats_store.hpp"
#include "usage_fixture.hpp"

namespace zandrel {
namespace {

using testing::UsageTest;

template <class Lock>
void break_lock(Lock lock) {
  try {
    auto guard = lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

class BrokenLocks : public UsageTest {};

TEST_F(BrokenLocks, EachStoreFailsWithItsOwnText) {
  NullEventSink events;
  break_lock([this] { return data_.history().lock(); });
  for (auto r : {usage::statistics::clear_history(data_.history()),
                 usage::statistics::record_transcription(data_.history(), events, {"x", {}, 1, {}, {}},
                                                         detection::analyzer::analysis_of(data_)),
                 usage::statistics::add_history_record(data_.history(), events, "x", "Polish")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Statistics storage lock poisoned");
  }
  EXPECT_FALSE(usage::statistics::get_history(data_.history(), std::nullopt));
  // The other stores keep working.
  EXPECT_TRUE(usage::vocabulary::vocabulary_list(data_.vocabulary()));
  EXPECT_TRUE(usage::suggestions::pending_suggestions(data_.suggestions()));
  // So do the stores of another folder: each store has a lock of its own.
  testing::UsageFolder other;
  EXPECT_TRUE(usage::statistics::clear_history(other.data_.history()));

  break_lock([this] { return data_.vocabulary().lock(); });
  auto v = usage::vocabulary::vocabulary_upsert(data_.vocabulary(), {"a", "b", {}});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "Vocabulary storage lock poisoned");

  // The analyzer goes on without the vocabulary until its own lock breaks.
  const detection::analyzer::AnalysisStores stores = analysis_stores();
  EXPECT_TRUE(detection::analyzer::analyze_transcription(stores, "hello"));
  break_lock([this] { return data_.word_stats().lock(); });
  auto a = detection::analyzer::analyze_transcription(stores, "hello");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "Word stats storage lock poisoned");

  break_lock([this] { return data_.suggestions().lock(); });
  auto s = usage::suggestions::dismiss_all(data_.suggestions());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Suggestion storage lock poisoned");
}

}  // namespace
}  // namespace zandrel
