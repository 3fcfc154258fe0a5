// The projection code: a few lower-case letters that encode the PC's private
// IPv4 address and the device's port, so that a sender can find the renderer
// from a code typed by the user. The cloud may assign another code instead.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest code value: 17 * (2^24 + 2^20 + 2^16) - 1, the three private ranges
// one after the other with 17 ports each.
#define ORVA_PROJECTION_CODE_MAX 304152575u

// Writes the code of a dotted IPv4 address and a port into buf (at most
// size - 1 characters). Addresses outside 10/8, 172.16/12 and 192.168/16, and
// values past the bound, leave buf unchanged. 0 when written, -1 when not.
int32_t getProjectionCodeByIp(const char* ip, uint32_t port, char* buf, size_t size);

// Copies the projection code into buf (cleared first). When none is set yet it
// is computed from the export address and the device port and kept.
// -1 for a null buffer, else 0.
int32_t ORVAGetProjectionCode(char* buf, size_t size);
