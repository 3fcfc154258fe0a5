/*
 * Holds the one process-wide service state; the reset function zeroes it in place.
 */
#include "service/service_state.h"

#include <cstring>

namespace {
OrvaServiceState g_state;
}

OrvaServiceState& orva_service_state() { return g_state; }

void orva_service_state_reset() { memset(&g_state, 0, sizeof(g_state)); }
