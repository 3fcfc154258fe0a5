/*
 * Gathers small shared helpers: a lazily seeded rand() wrapper that also drives the random text
 * generators, a per-process SSRC counter, malloc-owned text lists, a strtok_r splitter, bounded
 * pattern replacement, a case-insensitive prefix test and big-endian byte codecs. The seed, SSRC
 * and random state are plain globals with no locking.
 */
#include "base/utils.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/clock.h"

namespace {

bool g_seeded = false;
uint32_t g_last_ssrc = 0;
uint32_t g_ssrc_pid = 0;  // 0: take the real process id

const char kTextAlphabet[] = "01234567890123456789012345678901234567890123456789abcdefghijklmnopqrstuvwxyz";
const char kDigitAlphabet[] = "01234567890123456789012345678901234567890123456789";

// Each character is a random index modulo size, so a symbol listed twice is twice as likely; size
// must equal the alphabet's length without its terminator.
void random_from(const char* alphabet, int32_t size, int32_t n, char* out) {
  for (int32_t i = 0; i < n; ++i) out[i] = alphabet[zeph_random() % size];
}

char* dup_text(const char* text) {
  size_t n = strlen(text);
  char* copy = static_cast<char*>(malloc(n + 1));
  memcpy(copy, text, n + 1);
  return copy;
}

template <typename List>
void list_append(List* list, const char* text, int32_t step) {
  if (list->count >= list->capacity) {
    int32_t cap = list->capacity + step;
    list->items = static_cast<char**>(realloc(list->items, sizeof(char*) * cap));
    list->capacity = cap;
  }
  list->items[list->count++] = dup_text(text);
}

template <typename List>
void list_clear(List* list) {
  for (int32_t i = 0; i < list->count; ++i) free(list->items[i]);
  free(list->items);
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
}

}  // namespace

int32_t zeph_random() {
  if (!g_seeded) {
    // The seed joins the process id shifted up 13 bits with the low 13 bits of the microsecond
    // clock.
    srand((static_cast<unsigned>(getpid()) << 13) | static_cast<unsigned>(zeph_now_us() & 0x1FFF));
    g_seeded = true;
  }
  // Masking to 15 bits keeps the range 0..32767 whatever RAND_MAX is.
  return rand() & 0x7FFF;
}

void zeph_random_text(int32_t n, char* out) { random_from(kTextAlphabet, 76, n, out); }

void zeph_random_digits(int32_t n, char* out) { random_from(kDigitAlphabet, 50, n, out); }

uint32_t zeph_next_ssrc() {
  if (g_last_ssrc == 0) {
    uint32_t pid = g_ssrc_pid ? g_ssrc_pid : static_cast<uint32_t>(getpid());
    // For pid 7 this gives 70000 + 700 + 7 + 1 = 70708; the next calls return 70709, 70710 and so
    // on.
    g_last_ssrc = pid * 10000u + pid * 100u + pid + 1u;
  } else {
    g_last_ssrc += 1;
  }
  return g_last_ssrc;
}

void zeph_reset_ssrc_for_test(uint32_t pid) {
  g_ssrc_pid = pid;
  g_last_ssrc = 0;
}

void zeph_text_list_add(ZephTextList* list, const char* text) { list_append(list, text, 5); }

void zeph_text_list_clear(ZephTextList* list) { list_clear(list); }

void zeph_token_list_clear(ZephTokenList* list) { list_clear(list); }

int32_t zeph_split(char* text, const char* delimiters, ZephTokenList* tokens) {
  if (!text || !delimiters || !tokens) return 1;
  char* save = nullptr;
  // strtok_r keeps its position in save, so splitting is reentrant; it writes NULs into text and
  // skips runs of delimiters.
  for (char* tok = strtok_r(text, delimiters, &save); tok; tok = strtok_r(nullptr, delimiters, &save)) {
    list_append(tokens, tok, 10);
  }
  return 0;
}

void zeph_replace_all(const char* text, char* output, int32_t output_size, const char* pattern,
                      const char* replacement) {
  if (output_size <= 0) return;
  size_t plen = strlen(pattern);
  size_t rlen = strlen(replacement);
  size_t cap = static_cast<size_t>(output_size) - 1;
  size_t used = 0;
  const char* p = text;
  while (*p && used < cap) {
    // An empty pattern never matches, so text is copied unchanged.
    if (plen > 0 && strncmp(p, pattern, plen) == 0) {
      // A replacement longer than the space left is cut: with output_size 6, text "aXb", pattern
      // "X" and replacement "1234", the output is "a1234" and "b" is dropped.
      size_t n = rlen < cap - used ? rlen : cap - used;
      memcpy(output + used, replacement, n);
      used += n;
      p += plen;
    } else {
      output[used++] = *p++;
    }
  }
  output[used] = '\0';
}

int32_t zeph_prefix_equal_nocase(const char* a, const char* b) {
  size_t n = strlen(a);
  // b shorter than a cannot start with it; an empty a matches any b.
  if (strlen(b) < n) return 1;
  return strncasecmp(a, b, n) == 0 ? 0 : 1;
}

uint32_t zeph_read_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint8_t* zeph_write_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}

uint8_t* zeph_write_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  return p + 4;
}
