/*
 * Pins the hash of a few integer keys, then drives HashMap through growth, replacement, iteration
 * and a failing lookup. The tests read size, the bucket count, and count, the number of entries:
 * when an insertion takes count past size, the table grows from n to 2n + 1 buckets, here from 10
 * to 21 to 43.
 */
#include <gtest/gtest.h>

#include "math/grammar/hashmap.h"

TEST(HashMapTest, IntegerHashValues) {
  const struct {
    int key;
    int hash;
  } cases[] = {{0, 0}, {1, 594824081}, {7, 133253703}, {127, 1903063532}};
  for (const auto &c : cases)
    EXPECT_EQ(hashFunction<int>(c.key), c.hash) << c.key;
  // The hash is used modulo the bucket number, so a negative value would give a negative index.
  for (int k : {-1, -7, -2147483647 - 1, 2147483647, 65536, -123456789})
    EXPECT_GE(hashFunction<int>(k), 0) << k;
}

TEST(HashMapTest, GrowsWhenCountPassesSize) {
  HashMap<int, int *> m;
  int values[50];
  for (int k = 0; k < 10; k++)
    m.set(k, &values[k]);
  EXPECT_EQ(m.size, 10);
  m.set(10, &values[10]);
  EXPECT_EQ(m.size, 21);
  EXPECT_EQ(m.count, 11);
  for (int k = 0; k <= 10; k++) {
    ASSERT_TRUE(m.contains(k));
    EXPECT_EQ(m[k], &values[k]);
  }
  // Eleven more keys bring the count from 11 to 22, past 21.
  for (int k = 11; k < 22; k++)
    m.set(k * 1000, &values[k]);
  EXPECT_EQ(m.size, 43);
  EXPECT_FALSE(m.contains(12));
}

TEST(HashMapTest, SetOfExistingKeyReplacesWithoutGrowing) {
  HashMap<int, int *> m;
  int a = 1, b = 2;
  for (int k = 0; k < 10; k++)
    m.set(k, &a);
  m.set(3, &b);
  EXPECT_EQ(m.count, 10);
  EXPECT_EQ(m.size, 10);
  EXPECT_EQ(m[3], &b);
}

TEST(HashMapTest, IterationVisitsEveryEntryOnce) {
  HashMap<int, int *> empty;
  empty.begin();
  EXPECT_TRUE(empty.atEnd());

  // Find a key that lands in the last of the 10 buckets.
  int key = 0;
  // With its one entry in bucket 9, begin() must get past nine empty buckets and still not stop
  // short of the last.
  while (hashFunction<int>(key) % 10 != 9)
    key++;
  HashMap<int, int *> one;
  one.set(key, nullptr);
  int visits = 0;
  for (one.begin(); !one.atEnd(); one.next()) {
    EXPECT_EQ(one.key(), key);
    visits++;
  }
  EXPECT_EQ(visits, 1);

  HashMap<int, int *> many;
  for (int k = -40; k < 60; k++)
    many.set(k, nullptr);
  int seen[100] = {0};
  for (many.begin(); !many.atEnd(); many.next())
    seen[many.key() + 40]++;
  for (int i = 0; i < 100; i++)
    EXPECT_EQ(seen[i], 1) << i - 40;
}

TEST(HashMapDeathTest, MissingKeyIsFatal) {
  HashMap<int, int *> m;
  m.set(1, nullptr);
  EXPECT_EXIT(m[2], testing::ExitedWithCode(255),
              "== HashMap::ERROR access and 'key' not found ==");
}
