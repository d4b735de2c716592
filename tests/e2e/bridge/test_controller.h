// A controller of the test's own behind the bridge's card: a Unix socket
// the card connects to when the port opens, on which the test decides what
// the card reads and whether the card's writes are taken.
#ifndef PCMCIA_TESTS_E2E_BRIDGE_TEST_CONTROLLER_H
#define PCMCIA_TESTS_E2E_BRIDGE_TEST_CONTROLLER_H

#include <string>

class TestController {
  public:
    TestController();
    ~TestController();
    TestController(const TestController&) = delete;
    TestController& operator=(const TestController&) = delete;

    bool Listening() const { return listener_ >= 0; }
    const std::string& Path() const { return path_; }

    // The card's connection, waited for until the bridge's deadline; false
    // if none came.
    bool AcceptCard();
    int Card() const { return card_; }
    // Bytes the card wrote that this side has not read.
    int Unread() const;
    // Waits until the card has written at least count bytes and then
    // nothing more for a while: its writes have stopped because nothing
    // here reads. False at the deadline.
    bool WaitUntilCardWritesStall(int count) const;
    void CloseCard();

  private:
    std::string path_;
    int listener_ = -1;
    int card_ = -1;
};

#endif  // PCMCIA_TESTS_E2E_BRIDGE_TEST_CONTROLLER_H
