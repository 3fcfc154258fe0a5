// Reading a receiver's projection code back into its private IPv4 address and
// device port: the code is the base-26 letter form of
//   17 * (address index) + (port - 49152)
// where the address index counts 10.0.0.0/8 from 0, 172.16.0.0/12 from 2^24
// and 192.168.0.0/16 from 2^24 + 2^20.
#pragma once

#include <cstdint>
#include <string>

// Largest value a code may carry: 17 * (2^24 + 2^20 + 2^16) - 1.
constexpr uint32_t kProjectionCodeMax = 304152575u;

// 0 with the dotted address and the port; -1 when the text is not a code
// (empty, other characters than a-z, too large).
int32_t projection_code_decode(const std::string& code, std::string* address, uint16_t* port);
