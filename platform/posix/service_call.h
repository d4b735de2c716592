// One call of a stand-in service: counts it, applies an armed fault, sets
// the last error when it fails and records it when recording is on.
// Internal to platform/posix.
#ifndef WIN32_STANDIN_SERVICE_CALL_H
#define WIN32_STANDIN_SERVICE_CALL_H

#include "standin_control.h"

namespace standin::detail {

class ServiceCall {
  public:
    explicit ServiceCall(Service service);
    ~ServiceCall();
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

    // The arguments, for the recording.
    CallRecord& Record() { return record_; }

    // Whether an injected fault hits this call. When it does, the caller
    // returns its failure value after calling Fail(InjectedError()).
    bool Faulted() const { return faulted_; }
    DWORD InjectedError() const { return injectedError_; }

    // Sets the thread's last error and marks the call failed.
    void Fail(DWORD error);
    void Succeed() { record_.succeeded = true; }

  private:
    CallRecord record_;
    std::uint64_t sequence_ = 0;
    bool faulted_ = false;
    DWORD injectedError_ = ERROR_SUCCESS;
};

// Back to no faults, no recording, counters at 0.
void ResetCalls();

}  // namespace standin::detail

#endif  // WIN32_STANDIN_SERVICE_CALL_H
