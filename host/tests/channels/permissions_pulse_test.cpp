// The microphone right against a private PulseAudio daemon: granted exactly while the server
// has a default source that exists.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QVariantMap>

#include "channels/host_channels.h"
#include "fake_platform.h"
#include "parlivo/method_channel.h"
#include "pulse_server.h"
#include "services/input_device_check.h"
#include "test_support.h"

namespace parlivo::host {
namespace {

using orvelle::test::NullSink;
using orvelle::test::PulseServer;
using parlivo::testing::await;

// Both replies stay QVariants, so the tests compare the whole answer, including any unexpected key
// in the map.
struct Rights {
  QVariant check;
  QVariant requestMic;
};

// A refused microphone is still a successful call whose value says false; an error reply fails the
// test here.
Rights ask() {
  const MethodChannel permissions(QStringLiteral("orvelle/permissions"));
  const MethodResult check = await(permissions.invoke(QStringLiteral("check")));
  const MethodResult request = await(permissions.invoke(QStringLiteral("requestMic")));
  EXPECT_TRUE(check.isSuccess());
  EXPECT_TRUE(request.isSuccess());
  return {check.value, request.value};
}

// The expected "check" reply. The screen right is true in each case, so only the microphone varies
// with the server's state.
QVariant rights(bool mic) { return QVariantMap{{QStringLiteral("mic"), mic}, {QStringLiteral("screen"), true}}; }

class PermissionsPulseTest : public ::testing::Test {
 protected:
  parlivo::testing::FakePreferences preferences;
  HostChannels channels{preferences};
};

TEST_F(PermissionsPulseTest, DefaultSourceThatExistsGrantsTheMicrophone) {
  PulseServer server({NullSink{"room", "Room"}});
  // PulseAudio gives every sink a monitor source named after it, so the null sink "room" doubles
  // as an input device without hardware.
  server.pactl({"set-default-source", "room.monitor"});
  Rights r = ask();
  EXPECT_EQ(r.check, rights(true));
  EXPECT_EQ(r.requestMic, QVariant(true));

  // The device goes away: no default input device is left.
  server.unload_sink("room");
  // The monitor source went with its sink. Asking again through the same channels also shows that
  // the first answer is not kept and repeated.
  r = ask();
  EXPECT_EQ(r.check, rights(false));
  EXPECT_EQ(r.requestMic, QVariant(false));
}

TEST_F(PermissionsPulseTest, ServerWithoutSourcesRefusesTheMicrophone) {
  PulseServer server({});
  const Rights r = ask();
  EXPECT_EQ(r.check, rights(false));
  EXPECT_EQ(r.requestMic, QVariant(false));
}

TEST(InputDeviceCheck, NoServerAnswersFalseWithoutWaitingForTheTimeOut) {
  // The socket path does not exist, so the connection fails at once instead of hanging.
  qputenv("PULSE_SERVER", "unix:/nonexistent/parlivo-test/native");
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(defaultInputDeviceExists(5000));
  // Well under the 5000 ms passed in: an answer that came only from the time-out would also be
  // false, but would fail here.
  EXPECT_LT(t.elapsed(), 2000);
}

}  // namespace
}  // namespace parlivo::host
