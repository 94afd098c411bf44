/*
 * Follows output switch commands from the moment they are asked for until a record confirms them.
 * add queues a command, takeToSend hands out at most the given number of bytes, and a record
 * counts as proof only if recordRequested came after the sending and recordAnswered then brings
 * it. Until then the command stays pending and may have to go out again. Commands are the
 * characters '2' to '7', a pair for each output with the even one for on: '4' is output 2 on, '5'
 * is output 2 off.
 */
#include "switch_confirmation.h"

#include <gtest/gtest.h>

namespace orvane::monitor {
namespace {

using Levels = std::vector<OutputLevel>;
using Outputs = std::optional<std::array<bool, kOutputCount>>;

constexpr Outputs kNoOutputsInTheLayout = std::nullopt;

SwitchConfirmation asking(std::string_view commands) {
  SwitchConfirmation switches;
  for (char c : commands) EXPECT_TRUE(switches.add(c)) << c;
  return switches;
}

TEST(SwitchConfirmation, OnlyARecordAskedForAfterTheSwitchConfirmsIt) {
  SwitchConfirmation switches = asking("2");
  // A record that answers a request sent before the switch went out says nothing about it.
  EXPECT_TRUE(switches.recordAnswered(Outputs{{false, false, false}}).confirmed.empty());
  EXPECT_EQ(switches.takeToSend(30), "2");
  EXPECT_TRUE(switches.recordAnswered(Outputs{{false, false, false}}).confirmed.empty());
  EXPECT_TRUE(switches.pending());
  switches.recordRequested();
  const auto outcome = switches.recordAnswered(Outputs{{true, false, false}});
  EXPECT_EQ(outcome.confirmed, (Levels{{1, true}}));
  EXPECT_TRUE(outcome.contradicted.empty());
  EXPECT_FALSE(switches.pending());
}

TEST(SwitchConfirmation, ALostConnectionSendsEverythingUnconfirmedAgainInOrder) {
  SwitchConfirmation switches = asking("2436");
  // The limit of 2 splits the queue, so the connection is lost with "24" already asked about and
  // "36" sent after that request.
  EXPECT_EQ(switches.takeToSend(2), "24");
  switches.recordRequested();
  EXPECT_EQ(switches.takeToSend(30), "36");
  switches.connectionLost();
  EXPECT_TRUE(switches.unsent());
  EXPECT_EQ(switches.takeToSend(30), "2436");
  EXPECT_FALSE(switches.unsent());
  switches.recordRequested();
  // Each output is reported once, at its last level: '2' then '3' leaves output 1 off.
  EXPECT_EQ(switches.recordAnswered(Outputs{{false, true, true}}).confirmed,
            (Levels{{1, false}, {2, true}, {3, true}}));
  EXPECT_FALSE(switches.pending());
}

TEST(SwitchConfirmation, AContradictedOutputIsSwitchedAgainToItsLastLevelOnly) {
  SwitchConfirmation switches = asking("2354");
  EXPECT_EQ(switches.takeToSend(30), "2354");
  switches.recordRequested();
  // Output 1 was pulsed and ended off as asked; output 2 shows off though it was last put on.
  const auto outcome = switches.recordAnswered(Outputs{{false, false, false}});
  EXPECT_EQ(outcome.confirmed, (Levels{{1, false}}));
  EXPECT_EQ(outcome.contradicted, (Levels{{2, true}}));
  EXPECT_EQ(switches.describePending(), "output 2 on");
  // Only '4' goes out again; repeating all of "2354" would pulse output 1 a second time.
  EXPECT_EQ(switches.takeToSend(30), "4");
}

TEST(SwitchConfirmation, ARecordWithoutOutputsConfirmsWhatWentBeforeIt) {
  SwitchConfirmation switches = asking("276");
  EXPECT_EQ(switches.takeToSend(2), "27");
  switches.recordRequested();
  // With no outputs to compare, the request following "27" is proof enough for those two, but not
  // for the '6' still queued.
  EXPECT_EQ(switches.recordAnswered(kNoOutputsInTheLayout).confirmed,
            (Levels{{1, true}, {3, false}}));
  // The switch that did not fit waits for the next request.
  EXPECT_TRUE(switches.pending());
  EXPECT_EQ(switches.describePending(), "output 3 on");
  EXPECT_EQ(switches.takeToSend(30), "6");
}

TEST(SwitchConfirmation, OnlyOutputCommandsAreTaken) {
  SwitchConfirmation switches;
  for (char c : std::string_view("018a\r\n")) EXPECT_FALSE(switches.add(c)) << int(c);
  EXPECT_FALSE(switches.pending());
  EXPECT_TRUE(switches.add(OutputLevel{3, false}));
  EXPECT_EQ(switches.takeToSend(1), "7");
}

TEST(SwitchCommands, EachOutputLevelHasItsByte) {
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    for (bool on : {true, false}) {
      const char command = switchCommand({output, on});
      EXPECT_EQ(command, static_cast<char>('0' + 2 * output + (on ? 0 : 1)));
      EXPECT_EQ(switchOf(command), (OutputLevel{output, on}));
    }
  }
  // '1' and '8' lie just outside the valid range on either side.
  EXPECT_EQ(switchOf('1'), std::nullopt);
  EXPECT_EQ(switchOf('8'), std::nullopt);
}

}  // namespace
}  // namespace orvane::monitor
