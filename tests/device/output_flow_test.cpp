// The pacing counts of a terminal session, without a device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "device/output_flow.h"

namespace {

using namespace std::chrono_literals;
using device::OutputFlow;
using device::OutputFlowLimits;

// A step: emit `emit` events, then acknowledge `ack` (negative: none).
struct Step {
  int emit;
  long ack;
  bool may_read;        // after the step
  uint64_t acknowledged;
};

TEST(OutputFlow, WindowCounts) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"never acknowledged: never paced", {{10, -1, true, 0}, {500, -1, true, 0}}},
      {"first acknowledgement turns pacing on", {{3, 0, true, 0}, {1, -1, false, 0}, {0, 1, true, 1}}},
      {"full window, then room for one", {{0, 0, true, 0}, {4, -1, false, 0}, {0, 1, true, 1}, {1, -1, false, 1}}},
      {"more than emitted is ignored", {{3, 1000, true, 3}, {4, -1, false, 3}, {0, 2, true, 5}}},
      {"acknowledged in pieces", {{0, 0, true, 0}, {4, 2, true, 2}, {2, -1, false, 2}, {0, 4, true, 6}}},
  };
  for (const auto& c : cases) {
    OutputFlow flow(OutputFlowLimits{4, 10s});
    int n = 0;
    for (const auto& s : c.steps) {
      for (int i = 0; i < s.emit; ++i) flow.emitted();
      if (s.ack >= 0) flow.acknowledge(static_cast<uint64_t>(s.ack));
      EXPECT_EQ(flow.may_read(), s.may_read) << c.name << ", step " << n;
      EXPECT_EQ(flow.counts().acknowledged, s.acknowledged) << c.name << ", step " << n;
      ++n;
    }
  }
}

TEST(OutputFlow, WaitsOnlyWhileFull) {
  OutputFlow flow(OutputFlowLimits{2, 10s});
  flow.emitted();
  flow.emitted();
  EXPECT_FALSE(flow.wait_for_room());  // not paced
  flow.acknowledge(0);
  flow.acknowledge(1);
  EXPECT_FALSE(flow.wait_for_room());  // one free
}

TEST(OutputFlow, AcknowledgementFromAnotherThreadEndsTheWait) {
  OutputFlow flow(OutputFlowLimits{2, 10s});
  flow.acknowledge(0);
  flow.emitted();
  flow.emitted();
  std::thread page([&] {
    std::this_thread::sleep_for(30ms);
    flow.acknowledge(1);  // room for one only after this
  });
  EXPECT_TRUE(flow.wait_for_room());
  page.join();
  EXPECT_TRUE(flow.may_read());
  EXPECT_EQ(flow.counts().written_off, 0u);
  EXPECT_EQ(flow.counts().acknowledged, 1u);
}

TEST(OutputFlow, CloseEndsTheWait) {
  OutputFlow flow(OutputFlowLimits{1, 10s});
  flow.acknowledge(0);
  flow.emitted();
  std::thread closer([&] {
    std::this_thread::sleep_for(30ms);
    flow.close();
  });
  EXPECT_TRUE(flow.wait_for_room());
  closer.join();
  EXPECT_EQ(flow.counts().written_off, 0u);
  EXPECT_FALSE(flow.wait_for_room());  // closed: never waits again
}

TEST(OutputFlow, SilentPageHasItsOutstandingEventsWrittenOff) {
  OutputFlow flow(OutputFlowLimits{3, 40ms});
  flow.acknowledge(0);
  for (int i = 0; i < 3; ++i) flow.emitted();
  EXPECT_TRUE(flow.wait_for_room());
  auto c = flow.counts();
  EXPECT_EQ(c.written_off, 3u);
  EXPECT_EQ(c.acknowledged, 3u);
  EXPECT_TRUE(c.paced);  // still paced: the next window waits again
  for (int i = 0; i < 3; ++i) flow.emitted();
  EXPECT_FALSE(flow.may_read());
  // A late acknowledgement of written-off events gives room, never more than emitted.
  flow.acknowledge(10);
  EXPECT_EQ(flow.counts().acknowledged, 6u);
}

}  // namespace

// Large events fill the window by their bytes long before their count.
TEST(OutputFlow, ByteWindowCountsTheOutstandingEventsSizes) {
  OutputFlowLimits limits{100, 10s};
  limits.window_bytes = 100;
  OutputFlow flow(limits);
  flow.emitted(500);
  EXPECT_TRUE(flow.may_read());  // not paced yet
  flow.acknowledge(1);
  struct Step {
    int64_t emit;  // bytes of one more event, or -1
    long ack;      // events acknowledged, or -1
    bool may_read;
  };
  const std::vector<Step> steps = {
      {60, -1, true}, {40, -1, false},  // 100 bytes out
      {-1, 1, true},                    // the oldest (60) settled: 40 out
      {70, -1, false},                  // 110 out
      {-1, 1, true},                    // 70 out
      {10, 1000, true},                 // more than emitted settles all
      {100, -1, false},
  };
  for (size_t n = 0; n < steps.size(); ++n) {
    if (steps[n].emit >= 0) flow.emitted(static_cast<uint64_t>(steps[n].emit));
    if (steps[n].ack >= 0) flow.acknowledge(static_cast<uint64_t>(steps[n].ack));
    EXPECT_EQ(flow.may_read(), steps[n].may_read) << "step " << n;
  }
  EXPECT_EQ(flow.counts().acknowledged, 5u);
}
