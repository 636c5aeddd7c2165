// The stand-in's hash tables: storage rules, ordering, iteration and the apply counter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/Host.h"

namespace {

// Each test gets a fresh persistent table sized for four entries, with no destructor. The host
// member is built before SetUp runs, and TearDown destroys the table after every test.
struct HashTableTest : ::testing::Test {
  php5::host::Host host;
  HashTable ht;
  void SetUp() override { zend_hash_init(&ht, 4, nullptr, nullptr, 1); }
  void TearDown() override { zend_hash_destroy(&ht); }
  void put(const char *key, long value) {
    // The length passed counts the terminating NUL, so "alpha" is stored with length 6.
    ASSERT_EQ(SUCCESS, zend_hash_update(&ht, key, static_cast<zend_uint>(std::strlen(key)) + 1, &value, sizeof value,
                                        nullptr));
  }
};

TEST_F(HashTableTest, StringAndIntegerKeysFollowTheEngineStorageRules) {
  put("alpha", 1);
  long big = 7;
  // Index 10 lifts nNextFreeElement to 11, so the append below takes key 11 and leaves the counter
  // at 12.
  ASSERT_EQ(SUCCESS, zend_hash_index_update(&ht, 10, &big, sizeof big, nullptr));
  void *pointer = &ht;
  // Sizing the value as sizeof pointer makes it pointer-sized, which is what lets the bucket hold
  // it inline.
  ASSERT_EQ(SUCCESS, zend_hash_next_index_insert(&ht, &pointer, sizeof pointer, nullptr));
  EXPECT_EQ(3, zend_hash_num_elements(&ht));
  EXPECT_EQ(12u, ht.nNextFreeElement);

  long *found = nullptr;
  ASSERT_EQ(SUCCESS, zend_hash_find(&ht, "alpha", sizeof("alpha"), reinterpret_cast<void **>(&found)));
  EXPECT_EQ(1, *found);
  EXPECT_EQ(FAILURE, zend_hash_find(&ht, "alpha", sizeof("alpha") - 1, reinterpret_cast<void **>(&found)))
      << "key lengths count the NUL";
  // Pointer-sized values live in the bucket itself.
  Bucket *last = ht.pListTail;
  EXPECT_EQ(&last->pDataPtr, last->pData);
  EXPECT_EQ(0u, last->nKeyLength);
  // An integer key has nKeyLength 0 and keeps the index itself in h.
  EXPECT_EQ(11u, last->h);
  Bucket *first = ht.pListHead;
  EXPECT_EQ(&first->pDataPtr, first->pData);
  struct Pair {
    long a, b;
  } pair{1, 2};
  Pair *stored = nullptr;
  ASSERT_EQ(SUCCESS, zend_hash_add(&ht, "pair", 5, &pair, sizeof pair, reinterpret_cast<void **>(&stored)));
  // Pair holds two longs, more than a pointer, so its data lives in an allocation outside the
  // bucket.
  EXPECT_NE(reinterpret_cast<void *>(&ht.pListTail->pDataPtr), ht.pListTail->pData) << "larger values are copied out";
  EXPECT_EQ(2, stored->b);
  EXPECT_EQ(6u, first->nKeyLength);
  EXPECT_STREQ("alpha", first->arKey);
#if BX_PHP_MINOR >= 4
  EXPECT_EQ(reinterpret_cast<const char *>(first + 1), first->arKey) << "the key follows the bucket";
#endif
  EXPECT_EQ(zend_hash_func("alpha", 6), first->h);
  EXPECT_EQ(FAILURE, zend_hash_add(&ht, "alpha", 6, &big, sizeof big, nullptr));
}

TEST_F(HashTableTest, KeepsInsertionOrderAcrossGrowthAndDeletion) {
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    keys.push_back("k" + std::to_string(i));
    put(keys.back().c_str(), i);
  }
  ASSERT_EQ(SUCCESS, zend_hash_del(&ht, "k3", 3));
  keys.erase(keys.begin() + 3);
  // Forty entries in a table started at four force several resizes, and the deletion leaves a gap
  // in the list that iteration must skip.
  EXPECT_GE(ht.nTableSize, 40u);
  HashPosition pos;
  std::vector<std::string> seen;
  // An external HashPosition walks the list from head to tail, and the loop ends when no current
  // key is left.
  for (zend_hash_internal_pointer_reset_ex(&ht, &pos);
       zend_hash_get_current_key_type_ex(&ht, &pos) != HASH_KEY_NON_EXISTANT; zend_hash_move_forward_ex(&ht, &pos)) {
    char *key;
    zend_uint len;
    zend_ulong index;
    ASSERT_EQ(HASH_KEY_IS_STRING, zend_hash_get_current_key_ex(&ht, &key, &len, &index, 0, &pos));
    seen.emplace_back(key, len - 1);
  }
  EXPECT_EQ(keys, seen);
}

int g_visits = 0;
int removeOdd(void *data TSRMLS_DC) {
  ++g_visits;
  return (*static_cast<long *>(data) % 2) ? ZEND_HASH_APPLY_REMOVE : ZEND_HASH_APPLY_KEEP;
}
int stopAtTwo(void *data TSRMLS_DC) {
  ++g_visits;
  return *static_cast<long *>(data) == 2 ? ZEND_HASH_APPLY_STOP : ZEND_HASH_APPLY_KEEP;
}

TEST_F(HashTableTest, ApplyRemovesAndStopsAndRestoresTheCount) {
  TSRMLS_FETCH();
  for (long i = 0; i < 6; ++i) put(("n" + std::to_string(i)).c_str(), i);
  g_visits = 0;
  zend_hash_apply(&ht, removeOdd TSRMLS_CC);
  // removeOdd visits all six values 0 to 5 and removes 1, 3 and 5, leaving 0, 2 and 4.
  EXPECT_EQ(6, g_visits);
  EXPECT_EQ(3, zend_hash_num_elements(&ht));
  g_visits = 0;
  zend_hash_apply(&ht, stopAtTwo TSRMLS_CC);
  // Over 0, 2 and 4 the callback sees 0, then stops at 2, so 4 is never visited.
  EXPECT_EQ(2, g_visits);
  // The count raised on entering apply is lowered again when the callback stops the walk.
  EXPECT_EQ(0, ht.nApplyCount);
}

HashTable *g_recursive = nullptr;
int g_depth = 0;
// Re-enters apply on the same table from inside its own callback, counting each level in g_depth.
int recurse(void *TSRMLS_DC) {
  ++g_depth;
  zend_hash_apply(g_recursive, recurse TSRMLS_CC);
  return ZEND_HASH_APPLY_STOP;
}
extern "C" void applyRecursively(void *) {
  TSRMLS_FETCH();
  zend_hash_apply(g_recursive, recurse TSRMLS_CC);
}

TEST_F(HashTableTest, ApplyCountStopsEndlessRecursionWithAFatalError) {
  put("self", 1);
  g_recursive = &ht;
  g_depth = 0;
  EXPECT_FALSE(php5::Engine::guarded(applyRecursively, nullptr)) << "the fourth entry is fatal and bails out";
  // The expectations trace this way: the first three apply calls find counts 0, 1 and 2 and run
  // recurse. The fourth finds 3, raises the count to 4 and reports the fatal error, so recurse ran
  // three times.
  EXPECT_EQ(3, g_depth);
  EXPECT_NE(std::string::npos, php5::Engine::takeOutput().find("Nesting level too deep - recursive dependency?"));
  EXPECT_EQ(4, ht.nApplyCount) << "a bail-out leaves the counts raised, as in the engine";
  // Reset by hand because the bail-out skipped every decrement.
  ht.nApplyCount = 0;
}

}  // namespace
