/*
 * Checks the token that ends waits and requests, by a cancel, by a deadline or through a parent or
 * a linked stop token. Most tests start a sleep of 30 s, end it from outside and expect it back
 * within 5 s, which tells a real wake-up from a sleep that ran its course even on a busy machine.
 * Whichever cause comes first is kept, and cancelled and deadlineExceeded tell the two apart.
 */
#include "base/cancel_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace parlenza::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CancelToken, CancelWakesASleeperAtOnce) {
  CancelToken token;
  EXPECT_FALSE(token.stopped());
  // A plain token has no deadline, so there is no remaining time to report either, not even zero.
  EXPECT_FALSE(token.deadline());
  EXPECT_FALSE(token.remaining());

  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  auto start = Clock::now();
  // False means the sleep was cut short; a sleep that ran its full time returns true.
  EXPECT_FALSE(token.sleepFor(30s));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(token.cancelled());
  EXPECT_TRUE(token.stopped());
  EXPECT_FALSE(token.deadlineExceeded());
}

TEST(CancelToken, SleepRunsItsCourseWhenNothingFires) {
  CancelToken token = CancelToken::withTimeout(30s);
  auto start = Clock::now();
  EXPECT_TRUE(token.sleepFor(5ms));
  EXPECT_GE(Clock::now() - start, 5ms);
  EXPECT_FALSE(token.stopped());
}

TEST(CancelToken, DeadlineEndsASleepAndIsNotACancel) {
  CancelToken token = CancelToken::withTimeout(30ms);
  auto start = Clock::now();
  EXPECT_FALSE(token.sleepFor(30s));
  // The deadline was fixed shortly before the clock was read, so the time measured can be a little
  // under 30 ms.
  EXPECT_GE(Clock::now() - start, 25ms);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(token.deadlineExceeded());
  EXPECT_FALSE(token.cancelled());
  EXPECT_TRUE(token.stopped());
  EXPECT_EQ(token.remaining(), Clock::duration::zero());
}

TEST(CancelToken, TheFirstOfCancelAndDeadlineDecides) {
  // Cancelled first: the deadline passing later does not turn it into a time-out.
  CancelToken early = CancelToken::withTimeout(20ms);
  early.cancel();
  EXPECT_FALSE(early.sleepFor(40ms));
  // The sleep above returns at once because the token is already cancelled, so this pause is what
  // carries the test past the 20 ms deadline.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(early.cancelled());
  EXPECT_FALSE(early.deadlineExceeded());

  // Deadline first: a cancel arriving afterwards does not hide the time-out.
  CancelToken late = CancelToken::withDeadline(Clock::now() - 1ms);
  late.cancel();
  EXPECT_TRUE(late.deadlineExceeded());
  EXPECT_FALSE(late.cancelled());
}

TEST(CancelToken, ChildFollowsItsParentButNotTheOtherWayRound) {
  CancelToken parent = CancelToken::withTimeout(30s);
  CancelToken own = parent.child();
  own.cancel();
  EXPECT_TRUE(own.cancelled());
  // Cancelling one child leaves the parent usable, so the children made below start out live.
  EXPECT_FALSE(parent.stopped());

  CancelToken child = parent.child();
  CancelToken grandchild = child.child();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    parent.cancel();
  });
  auto start = Clock::now();
  EXPECT_FALSE(grandchild.sleepFor(30s));  // woken through two levels
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(child.cancelled());
  EXPECT_TRUE(grandchild.cancelled());
}

TEST(CancelToken, ChildTakesTheEarlierDeadline) {
  CancelToken parent = CancelToken::withTimeout(30s);
  CancelToken shorter = parent.child(20ms);
  EXPECT_LT(*shorter.deadline(), *parent.deadline());
  EXPECT_FALSE(shorter.sleepFor(30s));
  EXPECT_TRUE(shorter.deadlineExceeded());
  EXPECT_FALSE(parent.stopped());

  CancelToken soon = CancelToken::withTimeout(10ms);
  // A child can shorten its parent's deadline but not extend it: the 30 s asked for here give way
  // to the 10 ms.
  CancelToken longer = soon.child(30s);
  EXPECT_EQ(longer.deadline(), soon.deadline());
}

TEST(CancelToken, LinkedStopTokenCancelsWhileTheLinkLives) {
  std::stop_source source;
  CancelToken token;
  {
    // Linking does not make a child: a stop cancels the original token too, as checked below.
    CancelToken linked = token.linkedTo(source.get_token());
    EXPECT_FALSE(linked.stopped());
    std::jthread stopper([&] {
      std::this_thread::sleep_for(20ms);
      source.request_stop();
    });
    EXPECT_FALSE(linked.sleepFor(30s));
    EXPECT_TRUE(linked.cancelled());
    EXPECT_TRUE(token.cancelled());
  }

  // Once the returned token is gone, a stop no longer reaches the token.
  std::stop_source later;
  CancelToken fresh;
  { CancelToken linked = fresh.linkedTo(later.get_token()); }
  // The link ended with the inner block, so this request finds nobody to cancel.
  later.request_stop();
  EXPECT_FALSE(fresh.stopped());

  // A stop requested before linking cancels at once.
  std::stop_source already;
  already.request_stop();
  EXPECT_TRUE(CancelToken().linkedTo(already.get_token()).cancelled());
}

}  // namespace
}  // namespace parlenza::base
