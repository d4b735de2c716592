// The stand-in's card for a host-side tool: a card of the transport's
// interface class whose reads and writes go to a controller's Unix socket
// (btvirt's), so that OpenCommPort finds it as it finds a real one. It keeps
// no copy of what it carries (CardModel::keepIoRecord), so a long session's
// memory stays flat. POSIX only; on Windows the card is already there.
#ifndef STANDIN_SOCKET_CARD_H
#define STANDIN_SOCKET_CARD_H

#include <string>

#include "standin_control.h"

// False, with why set, when the socket does not connect; OpenCommPort then
// finds no card. The card's id goes to *card when it is given, for a caller
// that watches the card through the stand-in's controls.
bool InstallSocketCard(const std::string& controllerSocket, std::string* why,
                       standin::CardId* card = nullptr);

#endif  // STANDIN_SOCKET_CARD_H
