/*
 * Tracks output switches from being queued until a node's record bears them out. An entry moves
 * from Queued to Sent when its command is taken, to Asked when the "1" behind it goes out, and is
 * then settled by the next record. The list keeps the order of the requests, so for one output the
 * later entry wins throughout.
 */
#include "switch_confirmation.h"

#include <algorithm>

namespace orvane::monitor {

std::string describe(OutputLevel level) {
  return "output " + std::to_string(level.output) + (level.on ? " on" : " off");
}

bool SwitchConfirmation::add(char command) {
  const std::optional<OutputLevel> level = switchOf(command);
  if (!level) return false;
  switches_.push_back({*level, Stage::Queued});
  return true;
}

bool SwitchConfirmation::unsent() const {
  return std::any_of(switches_.begin(), switches_.end(),
                     [](const Switch& s) { return s.stage == Stage::Queued; });
}

std::string SwitchConfirmation::takeToSend(size_t room) {
  std::string commands;
  for (Switch& s : switches_) {
    // Entries beyond `room` stay Queued, in order, for a later call.
    if (commands.size() >= room) break;
    if (s.stage != Stage::Queued) continue;
    commands += switchCommand(s.level);
    s.stage = Stage::Sent;
  }
  return commands;
}

void SwitchConfirmation::recordRequested() {
  for (Switch& s : switches_) {
    // Switches still Queued are left alone, since the coming record cannot show them.
    if (s.stage == Stage::Sent) s.stage = Stage::Asked;
  }
}

SwitchConfirmation::Outcome SwitchConfirmation::recordAnswered(
    const std::optional<std::array<bool, kOutputCount>>& outputs) {
  Outcome outcome;
  // The record shows each output as the last switch of it that went out before the "1" left it.
  std::array<std::optional<bool>, kOutputCount> asked{};
  for (const Switch& s : switches_) {
    if (s.stage == Stage::Asked) asked[s.level.output - 1] = s.level.on;
  }
  std::array<bool, kOutputCount> contradicted{};
  for (unsigned index = 0; index < kOutputCount; ++index) {
    if (!asked[index]) continue;
    const OutputLevel level{index + 1, *asked[index]};
    // A record without output levels cannot contradict a switch, so having been answered counts as
    // confirmation.
    if (outputs && (*outputs)[index] != level.on) {
      contradicted[index] = true;
      outcome.contradicted.push_back(level);
    } else {
      outcome.confirmed.push_back(level);
    }
  }
  // A contradicted output is switched again to where it was last asked to be, once; the earlier
  // switches of it are past.
  std::vector<Switch> left;
  for (size_t i = 0; i < switches_.size(); ++i) {
    const Switch& s = switches_[i];
    if (s.stage != Stage::Asked) {
      left.push_back(s);
      continue;
    }
    const unsigned index = s.level.output - 1;
    if (!contradicted[index]) continue;
    // If output 1 was asked on, then off, and the record shows it on, the first entry is dropped
    // and only "off" is queued again. It keeps its place, ahead of newer requests.
    const bool lastAskedOfIt =
        std::none_of(switches_.begin() + static_cast<std::ptrdiff_t>(i) + 1, switches_.end(),
                     [&](const Switch& later) {
                       return later.stage == Stage::Asked && later.level.output == s.level.output;
                     });
    if (lastAskedOfIt) left.push_back({s.level, Stage::Queued});
  }
  switches_ = std::move(left);
  return outcome;
}

void SwitchConfirmation::connectionLost() {
  // Sent and Asked switches go out again too, as no record has confirmed them; a command sets a
  // level, so repeating it in order ends in the same state.
  for (Switch& s : switches_) s.stage = Stage::Queued;
}

std::string SwitchConfirmation::describePending() const {
  std::array<std::optional<bool>, kOutputCount> wanted{};
  // Later entries overwrite earlier ones, leaving one level per output.
  for (const Switch& s : switches_) wanted[s.level.output - 1] = s.level.on;
  std::string text;
  for (unsigned index = 0; index < kOutputCount; ++index) {
    if (!wanted[index]) continue;
    if (!text.empty()) text += ", ";
    text += describe({index + 1, *wanted[index]});
  }
  return text;
}

}  // namespace orvane::monitor
