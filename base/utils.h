// Random values, the SSRC generator, text helpers and big-endian byte helpers
// shared by the kit's core.
#pragma once

#include <cstdint>

// Next value of the process's pseudo-random generator (0..32767), seeded on
// first use from the process id and the monotonic clock.
int32_t zeph_random();
// n characters from the digit-heavy alphabet (digits are about twice as likely
// as letters). No terminator is written; callers pass zeroed buffers.
void zeph_random_text(int32_t n, char* out);
void zeph_random_digits(int32_t n, char* out);
// 10101 * pid + 1 at the first call, then one more at every call.
uint32_t zeph_next_ssrc();

// A growable list of owned, NUL-terminated texts.
struct ZephTextList {
  int32_t capacity = 0;
  int32_t count = 0;
  char** items = nullptr;
};
void zeph_text_list_add(ZephTextList* list, const char* text);
void zeph_text_list_clear(ZephTextList* list);

// Tokens of a split; owned copies.
struct ZephTokenList {
  int32_t capacity = 0;
  int32_t count = 0;
  char** items = nullptr;
};
void zeph_token_list_clear(ZephTokenList* list);

// Splits text (modified in place) at runs of any delimiter character; empty
// tokens never appear. Returns 1 for missing arguments, else 0.
int32_t zeph_split(char* text, const char* delimiters, ZephTokenList* tokens);
// Copies text to output with every non-overlapping pattern replaced, left to
// right; at most output_size - 1 characters are written and the result is
// always terminated.
void zeph_replace_all(const char* text, char* output, int32_t output_size, const char* pattern,
                      const char* replacement);
// 0 when b starts with a (ignoring case), else 1.
int32_t zeph_prefix_equal_nocase(const char* a, const char* b);

uint32_t zeph_read_be32(const uint8_t* p);
uint8_t* zeph_write_be16(uint8_t* p, uint16_t v);
uint8_t* zeph_write_be32(uint8_t* p, uint32_t v);

// Tests use this to check the SSRC sequence for a given process id.
void zeph_reset_ssrc_for_test(uint32_t pid);
