#pragma once
// The order in which dictations reach the target window: the order their recordings were taken from the
// microphone. A press made while the last dictation is still being transcribed starts the next
// recording at once, so two dictations can be on their way together; the engine takes them in turn,
// but the first one's paste (clipboard, keys, a slow window's reading of them) may still run when the
// second is transcribed. Each dictation takes a turn when it has taken its samples and waits for it
// before it delivers; the turn passes on when its `Turn` goes, on every path. A turn is waited for at
// most `limit` (the dictation before it delivers within its own bounds; a wait past them delivers out
// of order rather than never). Every member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace zandrel::dictation {

class DeliveryOrder {
 public:
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : order_(other.order_), ticket_(other.ticket_) { other.order_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();
    // Blocks until every turn taken before this one has passed, or `limit`; true when they have.
    bool wait(std::chrono::milliseconds limit);

   private:
    friend class DeliveryOrder;
    Turn(DeliveryOrder* order, std::uint64_t ticket) : order_(order), ticket_(ticket) {}
    DeliveryOrder* order_ = nullptr;
    std::uint64_t ticket_ = 0;
  };

  DeliveryOrder() = default;
  DeliveryOrder(const DeliveryOrder&) = delete;
  DeliveryOrder& operator=(const DeliveryOrder&) = delete;

  Turn take();

 private:
  void pass(std::uint64_t ticket);

  std::mutex mutex_;
  std::condition_variable passed_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> done_;  // turns passed before the ones ahead of them
};

}  // namespace zandrel::dictation
