// The support library's TCP pieces hold what the tests built on them take for granted: a
// refused port stays refused, waits are bounded and not cut short by signals, and a client
// sees what its peer did.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "accepted_end.h"
#include "loopback_ports.h"
#include "tcp_client.h"
#include "tcp_listener.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every few milliseconds a signal whose handler does not restart system calls, as libFuzzer's
// timers do, for as long as this lives.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, &previous_);
    const itimerval every{{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~SignalStorm() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
};

// Waits up to 5 s for `condition`, a condition the kernel makes true on its own time.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + 5s;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    usleep(1000);
  }
  return true;
}

TEST(RefusingPort, RefusesEveryConnectionAndKeepsItsPortFromOthers) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const TcpClient client(refusing.port());
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.connectError(), ECONNREFUSED);
  const TcpListener other(refusing.port());
  EXPECT_FALSE(other.listening()) << "the port was taken from under the refusing one";
}

TEST(TcpListener, AcceptWaitsItsWholeBoundThroughSignalsWhenNobodyDials) {
  TcpListener listener;
  ASSERT_TRUE(listener.listening());
  const SignalStorm storm;
  const auto start = Clock::now();
  EXPECT_EQ(listener.accept(200), -1);
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST(TcpListener, AcceptedConnectionsCarryBytesBothWays) {
  TcpListener listener;
  ASSERT_TRUE(listener.listening());
  TcpClient client(listener.port());
  ASSERT_TRUE(client.connected());
  const int accepted = listener.accept(5000);
  ASSERT_GE(accepted, 0);
  ASSERT_TRUE(client.send("ping"));
  char buffer[4] = {};
  ASSERT_EQ(::recv(accepted, buffer, sizeof buffer, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  ASSERT_EQ(::send(accepted, "pong", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(client.receiveExactly(4, 5000), "pong");
  ::close(accepted);
}

// What the peer sends, then how it ends, against what each read reports.
TEST(TcpClient, ReadsReportWhatThePeerSentAndHowItEnded) {
  struct Case {
    const char* name;
    std::string sent;
    bool reset;
    size_t atLeast;
  };
  const Case cases[] = {
      {"more than asked for, then a close", "abcdef", false, 2},
      {"less than asked for, then a close", "ab", false, 10},
      {"nothing, then a close", "", false, 1},
      {"nothing, then a reset", "", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpListener listener;
    TcpClient client(listener.port());
    ASSERT_TRUE(client.connected());
    const int peer = listener.accept(5000);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(peer, c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.sent.size()));
    if (c.reset) {
      const linger abort{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(peer);
    const SignalStorm storm;
    EXPECT_EQ(client.receiveAvailable(c.atLeast, 5000), c.sent);
    EXPECT_TRUE(client.endedByPeer(5000));
    EXPECT_EQ(client.sawClose(), !c.reset);
    EXPECT_EQ(client.sawReset(), c.reset);
  }
}

TEST(TcpClient, ReceiveAvailableWaitsForWhatIsStillOnItsWay) {
  TcpListener listener;
  TcpClient client(listener.port());
  const int peer = listener.accept(5000);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::send(peer, "a", 1, MSG_NOSIGNAL), 1);
  // The rest is sent from a child a while later; the read must wait for it through signals.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    usleep(100 * 1000);
    _exit(::send(peer, "bc", 2, MSG_NOSIGNAL) == 2 ? 0 : 1);
  }
  const SignalStorm storm;
  EXPECT_EQ(client.receiveAvailable(3, 5000), "abc");
  EXPECT_FALSE(client.sawClose());
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(status, 0);
  ::close(peer);
}

// A listener in this process, as a node run in a test is: its end of each client's
// connection, what that end holds, and the client's own view of what is still in flight.
TEST(AcceptedEnd, IsFoundOnceAcceptedAndShowsWhatReachedIt) {
  TcpListener listener(0, 4);
  TcpClient client(listener.port(), {.noDelay = true});
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(acceptedEndOf(client, listener.port()), -1) << "found while still in the backlog";
  ASSERT_TRUE(client.send("xyz"));
  EXPECT_TRUE(eventually([&] { return client.unacknowledged() == 0u; }));

  const int accepted = listener.accept(5000);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(acceptedEndOf(client, listener.port()), accepted);
  EXPECT_EQ(unreadBytes(accepted), 3u);
  EXPECT_FALSE(peerEndArrived(accepted));
  client.shutdownSending();
  EXPECT_TRUE(eventually([&] { return peerEndArrived(accepted); }));
  EXPECT_TRUE(eventually([&] { return client.endAcknowledged() == true; }));
  ::close(accepted);
}

}  // namespace
}  // namespace test_support
