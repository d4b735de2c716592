// The stand-in's card for a host-side tool: a card of the transport's
// interface class whose reads and writes go to a controller's Unix socket
// (btvirt's), so that OpenCommPort finds it as it finds a real one. It keeps
// no copy of what it carries (CardModel::keepIoRecord), so a long session's
// memory stays flat. POSIX only; on Windows the card is already there.
#ifndef STANDIN_SOCKET_CARD_H
#define STANDIN_SOCKET_CARD_H

#include <string>

// False, with why set, when the socket does not connect; OpenCommPort then
// finds no card.
bool InstallSocketCard(const std::string& controllerSocket, std::string* why);

#endif  // STANDIN_SOCKET_CARD_H
