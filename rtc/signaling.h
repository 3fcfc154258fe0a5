// The three signaling dialects: SRS-style (the mirroring path), ZLM-style and
// p2p — request paths and bodies, reply parsing, and the p2p server's reply.
// Plain text functions; the exchange itself is zeph_http_post.
#pragma once

#include <cstdint>

struct ZephStreamConfig;

enum ZephSignalingMode : int32_t {
  kZephSignalingSrs = 0,  // any value other than 1 and 9
  kZephSignalingZlm = 1,
  kZephSignalingP2p = 9,
};

// The parsed reply. Owned texts (null when absent); only code and sdp are used.
struct ZephSignalingAnswer {
  int32_t code;
  char* sdp;
  char* server;
  char* session_id;
  char* id;
};
void zeph_signaling_answer_free(ZephSignalingAnswer* answer);

// Reply parsers: the reply's JSON body in, the answer out (escapes decoded).
// They return the reply's code (the ZLM and p2p parsers its absolute value);
// 1 with a logged message when the body is not a JSON object or has no integer
// "code". A missing or non-string "sdp" leaves answer.sdp null.
int32_t zeph_signaling_parse_srs(const char* reply, ZephSignalingAnswer* out);
int32_t zeph_signaling_parse_zlm(const char* reply, ZephSignalingAnswer* out);
int32_t zeph_signaling_parse_p2p(const char* reply, ZephSignalingAnswer* out);

// Server, app and stream go into the request line, a header and a JSON body:
// they must be free of spaces, quotes, backslashes and control characters.
// 0, or 1 with a logged message.
int32_t zeph_signaling_check_target(const ZephStreamConfig* config);

// Request path (without the leading "/") and body for each dialect. The offer
// text is written as given (its line ends already chosen for the dialect).
// 0, or 1 when the body does not fit.
int32_t zeph_signaling_srs_request(const ZephStreamConfig* config, int32_t direction, const char* offer, char* path,
                                   int32_t path_size, char* body, int32_t body_size);
int32_t zeph_signaling_zlm_request(const ZephStreamConfig* config, int32_t direction, const char* offer, char* path,
                                   int32_t path_size, char* body, int32_t body_size);
int32_t zeph_signaling_p2p_request(const ZephStreamConfig* config, const char* offer, char* path, int32_t path_size,
                                   char* body, int32_t body_size);

// The HTTP reply of the p2p server side carrying the local description;
// replies are numbered from 0 for the life of the process. Returns the reply's
// length, or -1 when it does not fit.
int32_t zeph_signaling_p2p_reply(const char* description, char* out, int32_t out_size);
