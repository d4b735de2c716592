/*
 * Leaves the machine's card alone: inserting reports success, removing does nothing.
 */
#include "bridge_card.h"

bool InsertClientCard(const HciBridgeOptions& /*options*/, std::string* /*why*/) { return true; }

void RemoveClientCard() {}
