// The pending read source on POSIX: a simulated card of the stand-in.
#include "pending_read_source.h"

#include "standin_control.h"

namespace {

// The source opens its card by path and not by searching for a class, so this value just has to
// fill the model.
const GUID SOURCE_CARD_CLASS = {
    0x5EAD0001, 0x0002, 0x0003, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B}};

}  // namespace

PendingReadSource::PendingReadSource() {
    standin::Reset();
    standin::CardModel cardModel;
    cardModel.interfaceClass = SOURCE_CARD_CLASS;
    card_ = standin::InstallCard(cardModel);
    file_ = CreateFileA(standin::CardPath(card_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

PendingReadSource::~PendingReadSource() {
    // The handle is closed while its card still exists; the reset comes after.
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
    }
    standin::Reset();
}

bool PendingReadSource::Deliver(const std::vector<std::uint8_t>& bytes) {
    // The same call serves a read in flight and one still to come. It returns nothing to check, so
    // delivery is reported as done.
    standin::QueueReadBytes(card_, bytes);
    return true;
}
