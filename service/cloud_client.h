// Registration of the device with the cloud service: one POST through the
// program's HTTP client (any framing), the answer read as JSON. The cloud may
// assign the projection code; otherwise the local code is used.
#pragma once

#include <cstddef>
#include <cstdint>

// Finds pattern in text; the value runs from just after it to the next double
// quote. Copies it into out when it is shorter than size: 0; else -1.
int32_t getJsonValue(const char* text, const char* pattern, char* out, size_t size);

// Sends the device record to host:port and takes the projection code from the
// answer, or computes the local one when the exchange fails. 0 on success, -1
// on a missing argument or a failed exchange, -3 when the host cannot be
// resolved or reached. Uses the service's export address, device port and
// bearer token setting.
int32_t getCreateDevice(const char* host, int32_t port, const char* appId);

// 0 with the projection code in code when the answer (a JSON object) has
// "success": true and a "pjCode" text that fits; -1 otherwise (not JSON, a
// missing or wrongly typed field, false, too long).
int32_t orva_cloud_answer_code(const char* text, char* code, size_t size);

// The request body exactly as sent. Its length, or -1 when it does not fit.
int32_t orva_build_create_device_body(char* out, size_t size, const char* hostName, const char* ip, int32_t port,
                                      const char* mac, const char* appId);
