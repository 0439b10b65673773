// The rate rule of one transfer: a request body, an answer, or one piece of a streamed answer.
//
// Within `grace` of its start a transfer may take its time. After that it must keep up
// `min_rate`, judged over the last `window`: the transfer holds a window's worth of allowance
// (min_rate × window bytes), which the passing time spends at min_rate and the bytes that move
// fill up again, never above a window's worth. Once the allowance is spent the transfer has fallen
// behind, and its connection is closed. So a body that goes at the rate survives a pause of up to
// a window, one that sends nothing is cut a window after the grace, and one that only trickles is
// cut soon after; unlike one deadline for the whole transfer, no declared size buys time.
//
// The allowance is kept as the moment it runs out (deadline()): the connection puts that on each
// read or write of a piece, so the rule costs no timer beyond the one every socket operation of
// the connection has anyway, and nothing at all when a piece is already there.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vantorel::web {

class TransferPace {
 public:
  using Clock = std::chrono::steady_clock;

  TransferPace(Clock::time_point start, Clock::duration grace, std::size_t min_rate, Clock::duration window)
      : grace_end_(start + grace),
        window_(window),
        rate_(std::max<std::size_t>(1, min_rate)),
        deadline_(grace_end_ + window) {}

  // When the transfer will have fallen behind unless more bytes move before.
  Clock::time_point deadline() const { return deadline_; }

  // `bytes` moved at `now`.
  void moved(std::size_t bytes, Clock::time_point now) {
    // During the grace nothing is owed: the full allowance is there when it ends.
    if (now < grace_end_) return;
    const auto bought = std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 1'000'000 / rate_);
    deadline_ = std::min(deadline_ + bought, now + window_);
  }

 private:
  Clock::time_point grace_end_;
  Clock::duration window_;
  std::int64_t rate_;  // bytes per second
  Clock::time_point deadline_;
};

}  // namespace vantorel::web
