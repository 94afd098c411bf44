// Writes what the tests written in JavaScript and Python must know of the build as JSON, so
// none of them keeps its own copy of a pin or of the line they wait for:
//
//   orvane_board_facts boards > boards.json
//   orvane_board_facts host-node > host-node.json
//
// boards: one object per profile, by name, with the fields of build_profile.h. host-node: the
// pattern of the host node's listening line, with the names of its groups in order.
#include <cstdio>
#include <string>
#include <string_view>

#include "build_profile.h"
#include "listening_line.h"

namespace {

void printPins(const char* key, const std::array<uint8_t, 3>& pins) {
  std::printf("    \"%s\": [%u, %u, %u],\n", key, pins[0], pins[1], pins[2]);
}

std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void printHostNode() {
  const auto& groups = host::link::kListeningLineGroups;
  std::printf("{\n  \"listeningLine\": {\n    \"pattern\": %s,\n",
              jsonString(host::link::listeningLinePattern()).c_str());
  std::printf("    \"groups\": [\"%s\", \"%s\", \"%s\"]\n  }\n}\n", groups[0], groups[1],
              groups[2]);
}

void printBoards() {
  std::printf("{\n");
  for (size_t i = 0; i < orvane::kBuildProfiles.size(); ++i) {
    const orvane::BuildProfile& p = orvane::kBuildProfiles[i];
    const orvane::SerialLinkWiring& link = p.link;
    std::printf("  \"%s\": {\n    \"name\": \"%s\",\n", p.name, p.name);
    std::printf("    \"index\": %zu,\n", i);
    printPins("outputPins", p.outputPins);
    printPins("outputSetupOrder", orvane::outputPinsInSetupOrder(p));
    std::printf("    \"i2c\": {\"controller\": %u, \"sdaPin\": %u, \"sclPin\": %u},\n",
                p.i2cController, p.sdaPin, p.sclPin);
    std::printf("    \"sensorAddress\": %u,\n", p.sensorAddress);
    // The layout by its one name, under which the other languages' tests keep their records.
    std::printf(
        "    \"layout\": %s,\n    \"pressureUnit\": %s,\n",
        jsonString(orvane::protocol::recordLayoutName(p.recordLayout)).c_str(),
        jsonString(orvane::protocol::unitSymbol(orvane::protocol::pressureUnitOf(p.recordLayout)))
            .c_str());
    std::printf(
        "    \"link\": {\"txPin\": %u, \"rxPin\": %u, \"statePin\": %u, \"keyPin\": %u}\n"
        "  }%s\n",
        link.txPin, link.rxPin, link.statePin, link.keyPin,
        i + 1 < orvane::kBuildProfiles.size() ? "," : "");
  }
  std::printf("}\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc == 2 ? argv[1] : "";
  if (what == "boards") {
    printBoards();
  } else if (what == "host-node") {
    printHostNode();
  } else {
    std::fprintf(stderr, "usage: orvane_board_facts boards|host-node\n");
    return 2;
  }
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}
