// What most of the bridge's tests share: a btvirt of the suite's own, a
// client that checks the card answers, and the check each test ends with.
#ifndef PCMCIA_TESTS_E2E_BRIDGE_BRIDGE_FIXTURE_H
#define PCMCIA_TESTS_E2E_BRIDGE_BRIDGE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "bridge_run.h"
#include "private_btvirt.h"

class BridgeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // The suite's btvirt, started before its first test.
    static PrivateBtvirt* btvirt;
};

// A client that resets the controller through the bridge and gets the
// controller's answer (after any answers to an earlier client's last
// commands): the card works for it.
void ExpectWorkingClient(uint16_t port);

// The bridge exits by itself with status 0, its output holding lastLine.
void ExpectCleanExit(RunningBridge& bridge, const std::string& lastLine);

#endif  // PCMCIA_TESTS_E2E_BRIDGE_BRIDGE_FIXTURE_H
