// Registration of the device with the cloud service over a plain TCP socket:
// hand-made request text, substring searches in the answer. The cloud may
// assign the projection code; otherwise the local code is used.
#pragma once

#include <cstddef>
#include <cstdint>

// A connected TCP socket to a dotted address and port, waiting at most 3
// seconds for the connection; -1 on failure.
int connectSocket(const char* ip, int32_t port);

// Finds pattern in text; the value runs from just after it to the next double
// quote. Copies it into out when it is shorter than size: 0; else -1.
int32_t getJsonValue(const char* text, const char* pattern, char* out, size_t size);

// Sends the device record to host:port and takes the projection code from the
// answer, or computes the local one when the exchange fails. 0 on success, -1
// on a missing argument or a failed exchange, -3 when the host cannot be
// resolved or reached. Uses the service's export address, device port and
// bearer token setting.
int32_t getCreateDevice(const char* host, int32_t port, const char* appId);

// The cloud's answer as the receive loop collects it.
struct OrvaCloudAnswer {
  char text[4096] = "";
  size_t length = 0;
};
// Adds one received buffer (n bytes, NUL-terminated): a buffer holding the
// status line starts the answer anew, any other adds what follows its first
// line end. 1 when the buffer held the chunked end marker, else 0.
int32_t orva_cloud_answer_add(OrvaCloudAnswer* answer, const char* buffer, size_t n);
// 0 with the projection code in code when the answer's success value is true
// and its pjCode fits; -1 otherwise.
int32_t orva_cloud_answer_code(const char* text, char* code, size_t size);

// The request text exactly as sent (exposed for the record's tests).
// 0, or -1 when it does not fit.
int32_t orva_build_create_device_request(char* out, size_t size, const char* host, const char* bearer,
                                         const char* hostName, const char* ip, int32_t port, const char* mac,
                                         const char* appId);
