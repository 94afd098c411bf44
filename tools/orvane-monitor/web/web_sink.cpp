#include "web_sink.h"

namespace orvane::monitor {

void WebSink::requestEnded() {
  if (awaiting_) store_.failed(node_);
  awaiting_ = false;
}

void WebSink::answered(const Reading& reading, WallClock::time_point time) {
  awaiting_ = false;
  const SwitchConfirmation::Outcome outcome = switches_.recordAnswered(reading.outputs);
  if (reading.outputs) {
    for (unsigned i = 0; i < kOutputCount; ++i) outputs_[i] = reading.outputs->at(i);
  } else {
    for (const OutputLevel& level : outcome.confirmed) outputs_[level.output - 1] = level.on;
  }
  store_.answered(node_, reading, time, outputs_);
}

void WebSink::silent() {
  requestEnded();
  store_.offline(node_);
}

void WebSink::linkLost() {
  requestEnded();
  switches_.connectionLost();
  outputs_ = {};
  store_.offline(node_);
}

std::string WebSink::takeCommands(size_t room) {
  for (const OutputLevel& level : store_.takeSwitches(node_)) switches_.add(level);
  return switches_.takeToSend(room);
}

void WebSink::recordRequested() {
  requestEnded();
  switches_.recordRequested();
  store_.polled(node_);
  awaiting_ = true;
}

}  // namespace orvane::monitor
