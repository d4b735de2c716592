#include "bridge_fixture.h"

PrivateBtvirt* BridgeTest::btvirt = nullptr;

void BridgeTest::SetUpTestSuite() {
    btvirt = new PrivateBtvirt;
    std::string why;
    ASSERT_TRUE(btvirt->Start(&why)) << why;
}

void BridgeTest::TearDownTestSuite() {
    delete btvirt;
    btvirt = nullptr;
}

void ExpectWorkingClient(uint16_t port) {
    BridgeClient client;
    std::string why;
    ASSERT_TRUE(client.Connect(port, &why)) << why;
    ASSERT_TRUE(client.Send(ResetCommand()));
    Bytes answer;
    ASSERT_TRUE(client.Receive(ResetComplete().size(), &answer));
    EXPECT_EQ(answer, ResetComplete());
}

void ExpectCleanExit(RunningBridge& bridge, const std::string& lastLine) {
    int exitCode = -1;
    ASSERT_TRUE(bridge.Wait(&exitCode)) << "the bridge did not exit: " << bridge.Output();
    EXPECT_EQ(exitCode, 0) << bridge.Output();
    EXPECT_NE(bridge.Output().find(lastLine), std::string::npos) << bridge.Output();
}
