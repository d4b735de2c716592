/*
 * Static storage starts zeroed: no port, no handlers, nothing buffered.
 */
#include "transport_state.h"

TransportState transportState{};
uint8_t RcvBuffer[RCV_BUFFER_SIZE];
int32_t rcvLength = 0;
