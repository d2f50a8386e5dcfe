// Small chained hash map with integer keys and one built-in iteration
// cursor; the levels of the trigram trie are built on it.
#ifndef ZORVI_HASHMAP_H
#define ZORVI_HASHMAP_H

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

// There is no general definition, so a key type without its own specialisation fails to link
// instead of getting a default hash.
template <class K>
int hashFunction(K k);

// Integer mix with wrapping arithmetic; never negative.
template <>
inline int hashFunction<int>(int key) {
  uint32_t k = (uint32_t)key;
  k = k + ~(k << 15);
  // The cast to signed makes the right shift copy the top bit downwards. A plain unsigned shift
  // would give other hashes, and with them another iteration order.
  k = (uint32_t)((int32_t)k >> 10) ^ k;
  k = k * 9u;
  k = (uint32_t)((int32_t)k >> 6) ^ k;
  k = k + ~(k << 11);
  k = (uint32_t)((int32_t)k >> 16) ^ k;
  return (int32_t)k;
}

template <>
inline int hashFunction<char const *>(char const *s) {
  uint32_t h = 31;
  for (; *s; s++)
    h = (h * 54059u) ^ ((uint32_t)(int32_t)(signed char)*s * 76963u);
  return (int32_t)h;
}

// The map owns its entries. Because the cursor is part of the map, two nested loops over one map
// would disturb each other, and adding a key during a loop may free the entry under the cursor.
template <class K, class V>
class HashMap {
public:
  struct Entry {
    K key;
    V value;
    Entry *next;
  };

  Entry **buckets;
  int size;
  int count;
  Entry *cursorEntry;
  int cursorIndex;

  HashMap() : size(10), count(0), cursorEntry(nullptr), cursorIndex(0) {
    // The empty parentheses set every bucket to null, which the chain walks rely on to stop.
    buckets = new Entry *[size]();
  }

  ~HashMap() {
    freeBuckets(buckets, size);
  }

  HashMap(const HashMap &) = delete;
  HashMap &operator=(const HashMap &) = delete;

  // An existing key has its value replaced and the count stays the same. A new key goes to the
  // head of its chain.
  void set(K key, V value) {
    int b = bucketOf(key);
    for (Entry *e = buckets[b]; e; e = e->next) {
      if (e->key == key) {
        e->value = value;
        return;
      }
    }
    buckets[b] = new Entry{key, value, buckets[b]};
    count++;
    // The table grows once there are more entries than buckets: the eleventh distinct key turns 10
    // buckets into 21.
    if ((double)count / size > 1.0)
      grow();
  }

  bool contains(K key) const {
    return find(key) != nullptr;
  }

  // The value of key, or fallback when absent.
  V get(K key, V fallback) const {
    Entry *e = find(key);
    return e ? e->value : fallback;
  }

  V operator[](K key) const {
    Entry *e = find(key);
    if (!e) {
      // A missing key ends the process here, so use get or contains where absence is a normal
      // case.
      fprintf(stderr, "== HashMap::ERROR access and 'key' not found ==\n");
      platform::exit_now(-1);
    }
    return e->value;
  }

  void begin() {
    cursorIndex = 0;
    cursorEntry = buckets[0];
    if (!cursorEntry)
      advanceBucket();
  }

  void next() {
    if (cursorEntry && cursorEntry->next) {
      cursorEntry = cursorEntry->next;
      return;
    }
    // At the end this leaves the cursor at the end, so an extra call does no harm.
    advanceBucket();
  }

  bool atEnd() const {
    return cursorIndex >= size || cursorEntry == nullptr;
  }

  // Valid only while atEnd is false, since the cursor entry is dereferenced.
  K key() const { return cursorEntry->key; }
  V value() const { return cursorEntry->value; }

private:
  int bucketOf(K key) const {
    return hashFunction<K>(key) % size;
  }

  Entry *find(K key) const {
    for (Entry *e = buckets[bucketOf(key)]; e; e = e->next)
      if (e->key == key)
        return e;
    return nullptr;
  }

  // Moves the cursor to the head of the next non-empty bucket, or past the end.
  void advanceBucket() {
    for (cursorIndex++; cursorIndex < size; cursorIndex++) {
      if (buckets[cursorIndex]) {
        cursorEntry = buckets[cursorIndex];
        return;
      }
    }
    cursorIndex = size;
    cursorEntry = nullptr;
  }

  void grow() {
    Entry **old = buckets;
    int oldSize = size;
    size = 2 * size + 1;
    buckets = new Entry *[size]();
    // set counts the entries again as it reinserts them. It cannot trigger another growth, because
    // the new size is more than double the old: 11 entries go into 21 buckets.
    count = 0;
    for (int i = 0; i < oldSize; i++)
      for (Entry *e = old[i]; e; e = e->next)
        set(e->key, e->value);
    freeBuckets(old, oldSize);
  }

  static void freeBuckets(Entry **b, int n) {
    for (int i = 0; i < n; i++) {
      Entry *e = b[i];
      while (e) {
        Entry *nx = e->next;
        delete e;
        e = nx;
      }
    }
    delete[] b;
  }
};

#endif
