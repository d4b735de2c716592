// Waits that always end: a test whose condition never comes true fails
// instead of hanging the run.
#ifndef PCMCIA_TESTS_BOUNDED_WAIT_H
#define PCMCIA_TESTS_BOUNDED_WAIT_H

#include <chrono>
#include <functional>
#include <vector>

// Limit for things that should happen at once; generous, so that a slow
// sanitizer build under load never fails a correct library.
constexpr std::chrono::milliseconds kPromptly{10000};

// Polls condition until it holds; false once the limit has passed. For
// conditions that nothing signals (counters of another component).
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = kPromptly);

// Runs call on a helper thread and waits for it to return. If it has not
// returned within the limit, runs rescue (which must make the call return,
// e.g. by ejecting the card it waits on), waits once more and returns
// false. A call that even the rescue cannot end aborts the process with a
// message: the run fails rather than hangs.
bool ReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                   const std::function<void()>& rescue);

// Runs each call on a thread of its own, all let go at the same moment so
// that they overlap as much as the machine allows, and waits for every one
// to return, with the limit and the rescue of ReturnsWithin.
bool AllReturnWithin(std::chrono::milliseconds limit,
                     const std::vector<std::function<void()>>& calls,
                     const std::function<void()>& rescue);

#endif  // PCMCIA_TESTS_BOUNDED_WAIT_H
