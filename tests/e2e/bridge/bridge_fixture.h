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

// A FIFO the test holds open for writing, for a bridge's standard input
// (RunningBridge::ReadInputFrom): closing it is the end of that input.
class InputFifo {
  public:
    explicit InputFifo(const std::string& name);
    ~InputFifo();
    InputFifo(const InputFifo&) = delete;
    InputFifo& operator=(const InputFifo&) = delete;
    bool Ok() const { return writer_ >= 0; }
    const std::string& Path() const { return path_; }
    // Once the reader has it open: the path is no longer needed.
    void Unlink();
    void Close();

  private:
    std::string path_;
    int writer_ = -1;
};

#endif  // PCMCIA_TESTS_E2E_BRIDGE_BRIDGE_FIXTURE_H
