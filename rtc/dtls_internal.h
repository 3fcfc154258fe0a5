// Steps shared by the DTLS files; every one expects dtls->mutex to be held.
#pragma once

#include <cstdint>
#include <vector>

#include "rtc/dtls.h"

// Runs SSL_do_handshake once, tracks the client's flights, sends the output
// and, once the handshake is done, checks the peer and installs the keys.
// 0 or 5009.
int32_t zeph_dtls_handshake_step(ZephDtls* dtls);
// Moves everything in the output BIO into out (emptied first).
void zeph_dtls_take_output(ZephDtls* dtls, std::vector<uint8_t>* out);
// One datagram through the send hook, else the UDP transport. 0 when sent.
int32_t zeph_dtls_send_datagram(ZephDtls* dtls, const uint8_t* bytes, int32_t length);
// Peer fingerprint check, key export and SRTP installation. 0 or an error code.
int32_t zeph_dtls_install_keys(ZephDtls* dtls);
