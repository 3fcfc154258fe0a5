// Growable lists of plain records for the session description and the session
// record: they start with room for 5 entries and grow by 5; entries are copied
// in. Also the bounded text copy used for every fixed-size text field.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T>
struct ZephList {
  int32_t capacity = 0;
  int32_t count = 0;
  T* items = nullptr;
};

constexpr int32_t kZephListStep = 5;

// Makes room for at least `capacity` entries. Returns false when memory runs out.
template <typename T>
bool zeph_list_reserve(ZephList<T>* list, int32_t capacity) {
  static_assert(std::is_trivially_copyable<T>::value, "list entries are copied bytewise");
  if (capacity <= list->capacity) return true;
  T* grown = static_cast<T*>(realloc(static_cast<void*>(list->items), sizeof(T) * static_cast<size_t>(capacity)));
  if (!grown) return false;
  memset(static_cast<void*>(grown + list->capacity), 0,
         sizeof(T) * static_cast<size_t>(capacity - list->capacity));
  list->items = grown;
  list->capacity = capacity;
  return true;
}

// Appends a copy of `entry`; returns the stored entry, or null without memory.
template <typename T>
T* zeph_list_append(ZephList<T>* list, const T& entry) {
  if (list->count >= list->capacity && !zeph_list_reserve(list, list->capacity + kZephListStep)) return nullptr;
  memcpy(static_cast<void*>(&list->items[list->count]), static_cast<const void*>(&entry), sizeof(T));
  return &list->items[list->count++];
}

// Frees the entries' storage (not what the entries themselves own).
template <typename T>
void zeph_list_release(ZephList<T>* list) {
  free(static_cast<void*>(list->items));
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
}

// Copies at most size - 1 characters of src (null counts as empty) and always
// terminates: longer values are cut to the field.
inline void zeph_copy_text(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

template <size_t N>
inline void zeph_copy_text(char (&dst)[N], const char* src) {
  zeph_copy_text(dst, N, src);
}
