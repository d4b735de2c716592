#include "card_setup.h"

bool PrepareCard(const DemoOptions& /*options*/, std::string* /*why*/) { return true; }
