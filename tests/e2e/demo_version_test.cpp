// The demo names its version, the project's, and does nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_run.h"

namespace {

TEST(DemoVersion, PrintsTheProjectVersionAndStops) {
    std::vector<std::string> argv = DemoCommand(TestSocketPath("no-controller.sock"));
    argv.push_back("--version");
    const RunResult demo = RunToEnd(argv);
    ASSERT_TRUE(demo.ended) << demo.out;
    EXPECT_EQ(demo.exitCode, 0) << demo.err;
    EXPECT_EQ(demo.out, std::string("hci-demo ") + E2E_PROJECT_VERSION + "\n");
    EXPECT_EQ(demo.err, "");
}

}  // namespace
