// What the user is told when a bt:// link cannot be made or is lost.
#include <gtest/gtest.h>

#include <cerrno>

#include "rfcomm_link.h"

namespace orvane::monitor {
namespace {

TEST(RfcommFailure, EachCauseSaysWhatToDoInOneLine) {
  const RfcommAddress node{"98:d3:31:fb:12:34", 1};
  const struct {
    int error;
    std::string_view said;
    bool notALink;
  } cases[] = {
      {EAFNOSUPPORT, "no Bluetooth RFCOMM sockets", true},
      {EPROTONOSUPPORT, "no Bluetooth RFCOMM sockets", true},
      {EHOSTUNREACH, "no Bluetooth adapter is up", false},
      {EHOSTDOWN, "nobody answers at 98:D3:31:FB:12:34", false},
      {ETIMEDOUT, "nobody answers at 98:D3:31:FB:12:34", false},
      {ECONNREFUSED, "98:D3:31:FB:12:34 serves no RFCOMM channel 1", false},
      {EACCES,
       "not paired, or the pairing is lost; pair once with 'bluetoothctl pair "
       "98:D3:31:FB:12:34'",
       false},
      {EKEYREJECTED, "not paired", false},
      {ECONNRESET, "may want pairing first", false},
      {EMLINK, "the adapter holds no more links at once", false},
      {ETIME, "no answer from 98:D3:31:FB:12:34 within 10 s", false},
  };
  for (const auto& c : cases) {
    const LinkFailure failure = rfcommConnectFailure(c.error, node, kRfcommConnectBound);
    EXPECT_NE(failure.reason.find(c.said), std::string::npos) << failure.reason;
    EXPECT_EQ(failure.reason.find('\n'), std::string::npos);
    EXPECT_EQ(failure.notALink, c.notALink) << failure.reason;
  }
}

TEST(RfcommFailure, ALostLinkSaysWhereTheNodeWent) {
  EXPECT_NE(rfcommLossReason(ECONNRESET).find("the node closed the link"), std::string::npos);
  EXPECT_NE(rfcommLossReason(ETIMEDOUT).find("out of range"), std::string::npos);
  EXPECT_NE(rfcommLossReason(ENETDOWN).find("the adapter went away"), std::string::npos);
}

}  // namespace
}  // namespace orvane::monitor
