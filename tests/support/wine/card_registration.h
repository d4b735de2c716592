// The card's device interface as a card driver would register it, through
// the real SetupAPI: a root-enumerated device ROOT\BTCARD\<NNNN> exposing the
// card's interface class, marked present. Making its path open is a
// separate matter (an NT symbolic link, see nt_objects.h).
#ifndef PCMCIA_TESTS_WINE_CARD_REGISTRATION_H
#define PCMCIA_TESTS_WINE_CARD_REGISTRATION_H

#include <windows.h>

#include <string>
#include <vector>

// ROOT\BTCARD\0000 for slot 0, ROOT\BTCARD\0001 for slot 1, ...
std::string CardInstanceId(int slot);

enum class CardPresence { Present, Absent };

// Registers the slot's device and its interface and, unless it is to be
// absent, marks the interface present, so that a DIGCF_PRESENT enumeration
// reports it; interfacePath receives the path SetupAPI reports for it. On
// failure whatever was registered is removed again.
bool RegisterCard(int slot, std::string* interfacePath, std::string* error,
                  CardPresence presence = CardPresence::Present);

// Removes the slot's device with its interface.
bool RemoveCard(int slot, std::string* error);

// Removes every device exposing the card's interface class, present or not,
// with the class's registry keys, so that the next user starts from a
// system without cards (also after a run that crashed).
bool RemoveAllCards(std::string* error);

// The interface paths of the present cards, in SetupAPI's enumeration order.
std::vector<std::string> PresentCardPaths();

// The NT name an interface path resolves through: \\?\x is \??\x.
std::wstring NtNameOfPath(const std::string& interfacePath);

#endif  // PCMCIA_TESTS_WINE_CARD_REGISTRATION_H
