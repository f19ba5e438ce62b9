#pragma once
// SampleRing: a lock-free single-producer, single-consumer ring of f32 samples between the input
// callback (producer) and the capture worker (consumer, used under the `ring_consumer` lock).
//
// Positions run from 0 to 2 × capacity − 1 and wrap to 0, so a full ring (tail − head = capacity) and an
// empty one (tail = head) differ. Each end publishes its position only after it has written (producer) or
// copied out (consumer) the samples concerned. Neither end allocates or locks.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace zandrel::audio::capture {

class SampleRing {
 public:
  struct Shared {
    explicit Shared(std::size_t cap) : capacity(cap), storage(std::make_unique<float[]>(cap)) {}
    alignas(128) std::atomic<std::size_t> head{0};  // next sample to read; written by the consumer
    alignas(128) std::atomic<std::size_t> tail{0};  // next slot to write; written by the producer
    alignas(128) const std::size_t capacity;
    std::unique_ptr<float[]> storage;

    [[nodiscard]] std::size_t slot(std::size_t p) const { return p < capacity ? p : p - capacity; }
    [[nodiscard]] std::size_t distance(std::size_t head_pos, std::size_t tail_pos) const {
      return tail_pos >= head_pos ? tail_pos - head_pos : tail_pos + 2 * capacity - head_pos;
    }
    [[nodiscard]] std::size_t advance(std::size_t p, std::size_t k) const {
      return p < 2 * capacity - k ? p + k : p + k - 2 * capacity;
    }
  };

  class Producer {
   public:
    Producer() = default;
    explicit Producer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Copies as many of the `n` samples as there is room for; returns how many were stored.
    std::size_t push(const float* data, std::size_t n) {
      Shared& s = *shared_;
      cached_head_ = s.head.load(std::memory_order_acquire);
      const std::size_t free = s.capacity - s.distance(cached_head_, tail_);
      const std::size_t k = std::min(n, free);
      if (k == 0) return 0;
      const std::size_t slot = s.slot(tail_);
      const std::size_t first = std::min(k, s.capacity - slot);
      std::memcpy(&s.storage[slot], data, first * sizeof(float));
      if (k > first) std::memcpy(&s.storage[0], data + first, (k - first) * sizeof(float));
      tail_ = s.advance(tail_, k);
      s.tail.store(tail_, std::memory_order_release);
      return k;
    }
    [[nodiscard]] std::size_t capacity() const { return shared_->capacity; }

   private:
    std::shared_ptr<Shared> shared_;
    std::size_t tail_ = 0;
    std::size_t cached_head_ = 0;
  };

  class Consumer {
   public:
    Consumer() = default;
    explicit Consumer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    [[nodiscard]] bool valid() const { return shared_ != nullptr; }
    [[nodiscard]] std::size_t available() {
      cached_tail_ = shared_->tail.load(std::memory_order_acquire);
      return shared_->distance(head_, cached_tail_);
    }
    // Hands every waiting sample to `sink(const float*, std::size_t)` in order (two calls when the samples
    // wrap past the end of the storage), then releases them. Returns how many were handed out.
    template <class Sink>
    std::size_t drain(Sink&& sink) {
      Shared& s = *shared_;
      const std::size_t n = available();
      if (n == 0) return 0;
      const std::size_t slot = s.slot(head_);
      const std::size_t first = std::min(n, s.capacity - slot);
      sink(&s.storage[slot], first);
      if (n > first) sink(&s.storage[0], n - first);
      head_ = s.advance(head_, n);
      s.head.store(head_, std::memory_order_release);
      return n;
    }
    // Drops everything waiting: the read position becomes the current write position.
    void discard() {
      head_ = shared_->tail.load(std::memory_order_acquire);
      shared_->head.store(head_, std::memory_order_release);
    }

   private:
    std::shared_ptr<Shared> shared_;
    std::size_t head_ = 0;
    std::size_t cached_tail_ = 0;
  };

  // Both ends start at position 0.
  static std::pair<Producer, Consumer> create(std::size_t capacity) {
    auto shared = std::make_shared<Shared>(capacity);
    return {Producer(shared), Consumer(shared)};
  }
};

}  // namespace zandrel::audio::capture
