/*
 * Exercises util's containers through their observable rules: ArrayList growth and relocation,
 * StringList text and splitting, TypedLinkedList with its two sentinel nodes, SortedLinkedList
 * ordering, and Map hashing, bucket choice, rehashing, copying and iteration order. Counted tracks
 * how many element objects exist, and the Balanced fixture requires that count to be back at zero
 * after each test, so a leak or a double destruction in any container shows up. Out-of-range
 * access must throw OutOfRangeException with the text "Out of range".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Text.h"
#include "util/ArrayList.h"
#include "util/Exceptions.h"
#include "util/Map.h"
#include "util/Pair.h"
#include "util/SortedLinkedList.h"
#include "util/String.h"
#include "util/StringList.h"
#include "util/TypedLinkedList.h"

namespace {

using util::ArrayList;
using util::Map;
using util::MyFinfo;
using util::OutOfRangeException;
using util::SortedLinkedList;
using util::String;
using util::StringList;
using util::TypedLinkedList;

using bxtest::str;

std::vector<std::string> strings(const ArrayList<String>& list) {
    std::vector<std::string> out;
    for (const String& s : list) {
        out.push_back(str(s));
    }
    return out;
}

// Counts live instances so that every container can be checked for balanced construction and
// destruction: a leaked or doubly destroyed element shows up as a non-zero balance.
struct Counted {
    // Number of live element objects: each construction adds one and each destruction takes one
    // away.
    static int live;
    int value;

    Counted() : value(-1) { ++live; }
    Counted(int v) : value(v) { ++live; }  // NOLINT: implicit for brevity in tests
    Counted(const Counted& other) : value(other.value) { ++live; }
    // Assignment reuses an existing object, so it leaves live unchanged.
    Counted& operator=(const Counted& other) = default;
    ~Counted() { --live; }
    bool operator==(const Counted& other) const { return value == other.value; }
};
int Counted::live = 0;

class Balanced : public ::testing::Test {
protected:
    void SetUp() override { Counted::live = 0; }
    // TearDown runs after the test body's locals are gone, so any Counted object still alive then
    // has leaked.
    void TearDown() override { EXPECT_EQ(0, Counted::live) << "elements leaked or destroyed twice"; }
};

template <typename F>
void expectOutOfRange(F f) {
    // Any other exception escapes f and gtest reports it as a failure.
    try {
        f();
        ADD_FAILURE() << "no OutOfRangeException";
    } catch (const OutOfRangeException& e) {
        EXPECT_STREQ("Out of range", e.what());
    }
}

// ---------------------------------------------------------------- ArrayList growth

std::vector<size_t> capacitiesWhileAdding(size_t initial, int adds) {
    // Records each new capacity as elements are added, then checks every value survived the
    // relocations.
    ArrayList<int> list(initial);
    std::vector<size_t> seen{list.getCapacity()};
    for (int i = 0; i < adds; ++i) {
        list.add(i);
        if (list.getCapacity() != seen.back()) {
            seen.push_back(list.getCapacity());
        }
    }
    for (int i = 0; i < adds; ++i) {
        EXPECT_EQ(i, list[static_cast<size_t>(i)]) << "value lost in relocation at " << i;
    }
    return seen;
}

TEST(ArrayListGrowth, From16GrowsByHalfPlusOne) {
    // Growth is old + old / 2 + 1: 16 + 8 + 1 = 25, 25 + 12 + 1 = 38, then 58, 88 and 133.
    EXPECT_EQ((std::vector<size_t>{16, 25, 38, 58, 88, 133}), capacitiesWhileAdding(16, 133));
}

TEST(ArrayListGrowth, From0AllocatesOnFirstAdd) {
    // The same rule from 0: 0 + 0 + 1 = 1, 1 + 0 + 1 = 2, 2 + 1 + 1 = 4, then 7, 11 and 17.
    EXPECT_EQ((std::vector<size_t>{0, 1, 2, 4, 7, 11, 17}), capacitiesWhileAdding(0, 17));
}

TEST(ArrayListGrowth, SixteenFitWithoutRelocation) {
    ArrayList<int> list(16);
    list.add(0);
    const int* storage = list.begin();
    for (int i = 1; i < 16; ++i) {
        list.add(i);
    }
    // No relocation while the 16 elements fit, so the storage address is unchanged.
    EXPECT_EQ(storage, list.begin());
    EXPECT_EQ(16u, list.getCapacity());
    list.add(16);
    EXPECT_EQ(25u, list.getCapacity());
}

TEST(ArrayListGrowth, AddingOwnElementWhileGrowing) {
    ArrayList<String> list(1);
    list.add("first");
    list.add(list[0]);  // the source slot moves during this add
    ASSERT_EQ(2u, list.size());
    // The new element must hold "first" even though its source lay in the storage released by the
    // growth.
    EXPECT_EQ("first", str(list[1]));
}

TEST(ArrayListAccess, IndexAtCountIsOutOfRange) {
    ArrayList<int> list;
    list.add(1);
    // An index equal to size() is one past the last element; each call throws and the list keeps
    // its one element.
    expectOutOfRange([&] { list.destroyAt(1); });
    expectOutOfRange([&] { list.get(1); });
    expectOutOfRange([&] { list.removeAt(1); });
    EXPECT_EQ(1u, list.size());
    EXPECT_EQ(1, list.get(0));
}

using ArrayListBalance = Balanced;

TEST_F(ArrayListBalance, AddCopyAssignRemoveDestroy) {
    {
        ArrayList<Counted> list(0);
        for (int i = 0; i < 40; ++i) {
            // Each temporary dies after its add, so live counts only constructed slots, not spare
            // capacity.
            list.add(Counted(i));
        }
        EXPECT_EQ(40, Counted::live) << "only live slots hold constructed elements";

        ArrayList<Counted> copy(list);
        EXPECT_EQ(80, Counted::live);
        // A copy's capacity equals the source size, 40.
        EXPECT_EQ(40u, copy.getCapacity());

        ArrayList<Counted> small(2);
        small.add(Counted(7));
        small = list;  // grows 2 -> 4 -> 7 -> 11 -> 17 -> 26 -> 40
        EXPECT_EQ(40u, small.getCapacity());
        // small's old element is destroyed and 40 copies are made: 81 objects before, 120 after.
        EXPECT_EQ(120, Counted::live);
        EXPECT_EQ(39, small[39].value);

        const auto& self = small;  // through a reference: the compiler would refuse a plain x = x
        // Self-assignment must neither destroy nor copy elements.
        small = self;
        EXPECT_EQ(120, Counted::live);

        list.removeAt(0);
        EXPECT_EQ(1, list[0].value);
        // removeAt shifts the rest down and destroys one element.
        EXPECT_EQ(119, Counted::live);

        copy.clear();
        // clear destroys copy's 40 elements.
        EXPECT_EQ(79, Counted::live);
    }
}

// ---------------------------------------------------------------- StringList

TEST(StringListText, EmptyAndTwoElements) {
    StringList list;
    // An empty list gives two spaces inside the brackets.
    EXPECT_EQ("[  ]", str(list.toString()));
    list.add("a");
    list.add("b");
    EXPECT_EQ("[ a, b ]", str(list.toString()));
    // util::toString on the base ArrayList<String> gives the same text.
    EXPECT_EQ("[ a, b ]", str(util::toString(static_cast<const ArrayList<String>&>(list))));
}

TEST(StringListText, RemoveEmptyEntriesKeepsOrder) {
    StringList list;
    for (const char* s : {"", "a", "", "", "b", "c", ""}) {
        list.add(s);
    }
    list.removeEmptyEntries();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), strings(list));

    StringList empties;
    empties.add("");
    empties.add("");
    empties.removeEmptyEntries();
    EXPECT_TRUE(empties.isEmpty());
}

struct SplitCase {
    std::string text;
    std::vector<std::string> expected;
};

class WhitespaceSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WhitespaceSplit, GivesNonEmptyWords) {
    StringList list;
    list.add("left over");
    // The earlier entry is gone afterwards, so splitting replaces the contents; blanks, tabs, CR
    // and LF all separate words, and empty words are dropped.
    util::splitWhitespaceSeparated(list, String(GetParam().text.data(),
                                                static_cast<int>(GetParam().text.size())));
    EXPECT_EQ(GetParam().expected, strings(list));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhitespaceSplit,
    ::testing::Values(SplitCase{"  a\tb", {"a", "b"}}, SplitCase{"", {}}, SplitCase{" \t\r\n", {}},
                      SplitCase{"cpu  1 2\r\n3\n", {"cpu", "1", "2", "3"}},
                      SplitCase{"one", {"one"}}));

TEST(NulSplit, CommandLineArguments) {
    const char raw[] = "php\0-f\0 x.php \0\0";
    StringList list;
    // sizeof raw - 1 drops the literal's own terminator. The blanks around " x.php " are trimmed,
    // and the empty entries between the trailing NULs are dropped.
    util::splitNulSeparated(list, String(raw, sizeof raw - 1));
    EXPECT_EQ((std::vector<std::string>{"php", "-f", "x.php"}), strings(list));
}

// ---------------------------------------------------------------- TypedLinkedList

std::vector<int> values(const TypedLinkedList<Counted>& list) {
    std::vector<int> out;
    for (const Counted& c : list) {
        out.push_back(c.value);
    }
    return out;
}

using LinkedListTest = Balanced;

TEST_F(LinkedListTest, AppendsAndIteratesInOrder) {
    TypedLinkedList<Counted> list;
    for (int i = 1; i <= 4; ++i) {
        list.add(i);
    }
    EXPECT_EQ(4u, list.size());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), values(list));
    EXPECT_EQ(6, Counted::live) << "four elements and two sentinels";
    EXPECT_EQ(1, list.getFirst().value);
    EXPECT_EQ(4, list.getLast().value);
}

TEST_F(LinkedListTest, RemovalWhileWalking) {
    TypedLinkedList<Counted> list;
    for (int i = 0; i < 6; ++i) {
        list.add(i);
    }
    for (auto it = list.begin(); it != list.end();) {
        // erase returns the iterator after the removed node, so the walk goes on without touching
        // the freed node.
        it = it->value % 2 == 0 ? list.erase(it) : std::next(it);
    }
    EXPECT_EQ((std::vector<int>{1, 3, 5}), values(list));
    // remove by value deletes a match and reports whether there was one.
    EXPECT_TRUE(list.remove(Counted(3)));
    EXPECT_FALSE(list.remove(Counted(3)));
    EXPECT_EQ((std::vector<int>{1, 5}), values(list));
    EXPECT_EQ(2u, list.size());
    // The tail sentinel cannot be removed.
    expectOutOfRange([&] { list.removeNode(list.getTail()); });
}

TEST_F(LinkedListTest, TakingTheLastElement) {
    TypedLinkedList<Counted> list;
    list.add(1);
    list.add(2);
    // takeLast returns the last element and unlinks it.
    EXPECT_EQ(2, list.takeLast().value);
    list.removeLast();
    EXPECT_TRUE(list.isEmpty());
    expectOutOfRange([&] { list.takeLast(); });
    expectOutOfRange([&] { list.getLast(); });
    expectOutOfRange([&] { list.removeLast(); });
    list.add(3);
    EXPECT_EQ((std::vector<int>{3}), values(list)) << "sentinels still linked after clearing";
}

TEST_F(LinkedListTest, CopiesAreDeepAndIndependent) {
    TypedLinkedList<Counted> list;
    list.add(1);
    list.add(2);
    TypedLinkedList<Counted> copy(list);
    copy.getFirst().value = 10;
    copy.add(3);
    EXPECT_EQ((std::vector<int>{1, 2}), values(list));
    EXPECT_EQ((std::vector<int>{10, 2, 3}), values(copy));

    list = copy;
    EXPECT_EQ((std::vector<int>{10, 2, 3}), values(list));
    const auto& self = list;
    list = self;
    EXPECT_EQ(3u, list.size());
    // 3 + 3 elements plus two sentinels for each list make 10.
    EXPECT_EQ(10, Counted::live);
}

TEST_F(LinkedListTest, ListsOfListsSurviveArrayGrowth) {
    ArrayList<TypedLinkedList<Counted>> lists(1);
    for (int i = 0; i < 5; ++i) {
        TypedLinkedList<Counted> inner;
        for (int j = 0; j <= i; ++j) {
            inner.add(i * 10 + j);
        }
        lists.add(inner);  // relocations copy every inner node and destroy the old lists
    }
    EXPECT_EQ((std::vector<int>{40, 41, 42, 43, 44}), values(lists[4]));
    // 1 + 2 + 3 + 4 + 5 = 15 elements plus two sentinels for each of the 5 stored lists; the local
    // inner lists are already gone.
    EXPECT_EQ(15 + 5 * 2, Counted::live);
    ArrayList<TypedLinkedList<Counted>> copy(lists);
    EXPECT_EQ(2 * (15 + 5 * 2), Counted::live);
}

// ---------------------------------------------------------------- SortedLinkedList

TEST(SortedList, EqualTimesKeepInsertionOrder) {
    // MyFinfo's third argument sets the ascending order; getLast().size being 7 shows the second
    // argument is the size.
    SortedLinkedList<MyFinfo, util::age_less> files;
    files.add(MyFinfo("a", 100, 5));
    files.add(MyFinfo("b", 0, 3));
    files.add(MyFinfo("c", 7, 5));
    files.add(MyFinfo("d", 1, 1));

    std::vector<std::string> order;
    for (const MyFinfo& f : files) {
        order.push_back(str(f.name));
    }
    // The order is 1, 3, 5, 5; "a" and "c" tie at 5 and stay in insertion order.
    EXPECT_EQ((std::vector<std::string>{"d", "b", "a", "c"}), order);
    EXPECT_EQ(7, files.getLast().size);

    // The newest entry is dropped from the end; a copy stays sorted for further inserts.
    files.removeLast();
    SortedLinkedList<MyFinfo, util::age_less> copy(files);
    copy.add(MyFinfo("e", 0, 4));
    order.clear();
    for (const MyFinfo& f : copy) {
        order.push_back(str(f.name));
    }
    // "c" was removed, and "e" with 4 goes between "b" (3) and "a" (5).
    EXPECT_EQ((std::vector<std::string>{"d", "b", "e", "a"}), order);
}

TEST(SortedList, AddThroughBaseUsesOrder) {
    SortedLinkedList<MyFinfo, util::age_less> files;
    TypedLinkedList<MyFinfo>& base = files;
    // add through the base reference still sorts, so it reaches the sorted insertion.
    base.add(MyFinfo("new", 0, 9));
    base.add(MyFinfo("old", 0, 2));
    EXPECT_EQ("old", str(files.getFirst().name));
}

// ---------------------------------------------------------------- Map

using StringMap = Map<String, String>;

std::vector<std::string> keys(const StringMap& map) {
    std::vector<std::string> out;
    for (const auto& entry : map) {
        out.push_back(str(entry.first));
    }
    return out;
}

TEST(MapHash, SkipsFirstCharacter) {
    // hash skips the first character and folds the rest as h * 31 + c: "ab" gives 'b', "abc" gives
    // 'b' * 31 + 'c', and one or no character gives 0.
    EXPECT_EQ('b', StringMap::hash("ab"));
    EXPECT_EQ(0, StringMap::hash(""));
    EXPECT_EQ(0, StringMap::hash("z"));
    EXPECT_EQ('b' * 31 + 'c', StringMap::hash("abc"));
    // Characters count as signed bytes.
    EXPECT_EQ(-1, StringMap::hash("a\xff"));
    StringMap map;
    // Keys that differ only in their first character land in the same bucket.
    EXPECT_EQ(map.bucketIndex("ab"), map.bucketIndex("xb"));
    // With the default 16 buckets the index is hash & 15; 'b' is 98, so bucket 2.
    EXPECT_EQ(static_cast<size_t>('b' & 15), map.bucketIndex("ab"));
    EXPECT_EQ(15u, map.bucketIndex("a\xff")) << "negative hashes are sign-extended";
}

TEST(MapHash, IntegerKeysAreTheirOwnHash) {
    Map<int, int> map;
    // 21 & 15 = 5; -1 has all low bits set, so it lands in bucket 15.
    EXPECT_EQ(5u, map.bucketIndex(21));
    EXPECT_EQ(15u, map.bucketIndex(-1));
}

TEST(MapPut, NaturalOrderKeysAreOneKey) {
    StringMap map;
    // Keys equal under natural order count as one key.
    map.put("a b", "first");
    map.put("ab ", "second");
    EXPECT_EQ(1u, map.size());
    ASSERT_NE(nullptr, map.get("a b"));
    EXPECT_EQ("second", str(*map.get("a b")));
    EXPECT_EQ((std::vector<std::string>{"ab "}), keys(map)) << "the stored key is replaced too";
    // "ab" without the blank is a different key.
    EXPECT_EQ(nullptr, map.get("ab"));
}

TEST(MapPut, EqualKeysWithEmbeddedNulShareABucket) {
    StringMap map;
    map.put(String("k\0x", 3), "1");
    map.put(String("k\0y", 3), "2");  // equal up to the NUL, which natural order stops at
    EXPECT_EQ(1u, map.size());
}

TEST(MapPut, ExistingKeyReplacesValue) {
    StringMap map;
    map.put("key", "old");
    map.put("other", "x");
    map.put("key", "new");
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ("new", str(*map.get("key")));
    EXPECT_EQ(nullptr, map.get("missing"));
}

TEST(MapPut, RehashesWhenAPutFindsThreeQuartersFull) {
    StringMap map(16);
    // 12 entries fill 16 buckets to three quarters.
    for (int i = 0; i < 12; ++i) {
        map.put(String::valueOf(i), String::valueOf(i * i));
    }
    EXPECT_EQ(16u, map.getBucketCount());
    map.put("0", "again");  // the test runs even when the key is present
    // The put doubles the buckets to 32 before storing, and the existing key keeps the size at 12.
    EXPECT_EQ(32u, map.getBucketCount());
    EXPECT_EQ(12u, map.size());
    map.put("12", "144");
    EXPECT_EQ(13u, map.size());
    for (int i = 1; i <= 12; ++i) {
        const String* value = map.get(String::valueOf(i));
        ASSERT_NE(nullptr, value) << i;
        EXPECT_EQ(str(String::valueOf(i * i)), str(*value));
    }
    EXPECT_EQ("again", str(*map.get("0")));
    EXPECT_EQ(13u, keys(map).size());
}

TEST(MapPut, SmallMapsDouble) {
    StringMap map(4);
    map.put("a", "1");
    map.put("b", "2");
    map.put("c", "3");
    EXPECT_EQ(4u, map.getBucketCount());
    // 3 of 4 is three quarters, so this fourth put doubles the buckets to 8; the third put found
    // only 2.
    map.put("d", "4");
    EXPECT_EQ(8u, map.getBucketCount());
}

TEST(MapPut, ValueFromTheSameMapAcrossARehash) {
    StringMap map;
    for (int i = 0; i < 12; ++i) {
        map.put(String::valueOf(i), String::valueOf(i));
    }
    map.put("copy", *map.get("5"));  // the referenced entry moves during this put
    EXPECT_EQ("5", str(*map.get("copy")));
}

TEST(MapPut, MapWithoutBucketsStillStores) {
    // With no buckets, lookup and removal find nothing and iteration is empty, yet put still
    // stores.
    StringMap map(0);
    EXPECT_EQ(nullptr, map.get("a"));
    EXPECT_FALSE(map.remove("a"));
    EXPECT_TRUE(map.begin() == map.end());
    map.put("a", "1");
    map.put("b", "2");
    EXPECT_EQ("1", str(*map.get("a")));
    EXPECT_EQ("2", str(*map.get("b")));
}

TEST(MapPutAll, BucketByBucketInListOrder) {
    StringMap source;
    // "ab", "xb" and "cb" share a bucket, "aa" lies in an earlier one.
    source.put("ab", "1");
    source.put("xb", "2");
    source.put("aa", "3");
    source.put("cb", "4");
    // Iteration goes bucket by bucket and within a bucket in insertion order; "aa" hashes to 'a',
    // bucket 1, ahead of bucket 2.
    EXPECT_EQ((std::vector<std::string>{"aa", "ab", "xb", "cb"}), keys(source));

    StringMap target(4);
    target.put("xb", "old");
    // Keys already present take the source value, so "xb" becomes "2".
    target.putAll(source);
    EXPECT_EQ(4u, target.size());
    EXPECT_EQ("2", str(*target.get("xb")));

    // putAll of the map into itself keeps the size.
    target.putAll(target);
    EXPECT_EQ(4u, target.size());

    StringMap noBuckets(0);
    // putAll from a map without buckets throws.
    expectOutOfRange([&] { target.putAll(noBuckets); });
}

TEST(MapRemove, ByKeyAndWhileIterating) {
    StringMap map;
    for (const char* k : {"ab", "xb", "cb", "q"}) {
        map.put(k, k);
    }
    EXPECT_TRUE(map.remove("xb"));
    EXPECT_FALSE(map.remove("xb"));
    EXPECT_EQ(3u, map.size());
    for (auto it = map.begin(); it != map.end();) {
        it = str(it->first) == "ab" ? map.erase(it) : std::next(it);
    }
    // "q" hashes to 0, bucket 0, so it comes before "cb" in bucket 2.
    EXPECT_EQ((std::vector<std::string>{"q", "cb"}), keys(map));
    EXPECT_EQ(2u, map.size());
}

TEST(MapCopy, DeepWithSameBucketsAndOrder) {
    StringMap map(4);
    map.put("ab", "1");
    map.put("xb", "2");
    StringMap copy(map);
    copy.put("ab", "changed");
    EXPECT_EQ("1", str(*map.get("ab")));
    // A copy keeps the source bucket count and order.
    EXPECT_EQ(4u, copy.getBucketCount());
    EXPECT_EQ(keys(map), keys(copy));

    StringMap assigned;
    assigned.put("gone", "x");
    assigned = map;
    // Assignment drops the old entries and takes the source's 4 buckets.
    EXPECT_EQ(4u, assigned.getBucketCount());
    EXPECT_EQ(nullptr, assigned.get("gone"));
    const auto& self = assigned;
    assigned = self;
    EXPECT_EQ(2u, assigned.size());
}

TEST(MapCopy, NestedMaps) {
    Map<String, Map<String, int>> outer;
    Map<String, int> inner;
    inner.put("php", 2);
    for (int i = 0; i < 20; ++i) {
        // Each value is its own copy of inner, so changing one leaves the others alone.
        outer.put(String::valueOf(i), inner);
    }
    outer.get("3")->put("httpd", 1);
    Map<String, Map<String, int>> copy(outer);
    // The copy is deep down to the inner maps.
    EXPECT_EQ(1, *copy.get("3")->get("httpd"));
    EXPECT_EQ(nullptr, copy.get("4")->get("httpd"));
    EXPECT_EQ(2, *copy.get("19")->get("php"));
}

using MapBalance = Balanced;

TEST_F(MapBalance, EntriesAcrossPutRehashCopyAssign) {
    // Every bucket holds two sentinel nodes with default-constructed pairs.
    auto expectedLive = [](const Map<String, Counted>& m) {
        return static_cast<int>(m.size() + 2 * m.getBucketCount());
    };
    {
        Map<String, Counted> map;
        for (int i = 0; i < 30; ++i) {
            map.put(String::valueOf(i), Counted(i));
        }
        map.put("7", Counted(70));
        // 16 buckets doubled at the 13th key (12 of 16) and again at the 25th (24 of 32), giving
        // 64; replacing "7" adds no entry.
        EXPECT_EQ(64u, map.getBucketCount());
        EXPECT_EQ(expectedLive(map), Counted::live);

        Map<String, Counted> copy(map);
        EXPECT_EQ(2 * expectedLive(map), Counted::live);

        Map<String, Counted> other(4);
        other.put("x", Counted(1));
        other = map;
        // other's old entry and sentinels are destroyed, and it now holds as many live objects as
        // map.
        EXPECT_EQ(3 * expectedLive(map), Counted::live);
        EXPECT_EQ(70, other.get("7")->value);

        copy.remove("7");
        copy.clear();
        // clear drops copy's entries, while its bucket sentinels stay live until copy is
        // destroyed.
        EXPECT_EQ(2 * expectedLive(map) + expectedLive(copy), Counted::live);
    }
}

}  // namespace
