// The ordered map: insertion shape, removal by rotation, bounds, iterators, and a differential
// run against std::map that checks order and parent links after every step.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "avbase/common/xpstl.h"

namespace morvane::av {
namespace {

using IntMap = xpstl::map<int, unsigned int>;
using Node = IntMap::Node;

// Ascending keys would leave a plain search tree as a chain to the right. Root 2 with two red
// children shows that the third insert rotates and recolours.
TEST(XpMap, InsertionShapeAndIterators) {
  IntMap m;
  EXPECT_TRUE(m.insert(1, 10));
  EXPECT_TRUE(m.insert(2, 20));
  EXPECT_TRUE(m.insert(3, 30));
  Node* root = m.getRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->key, 2);
  EXPECT_FALSE(root->red);
  ASSERT_NE(root->left, nullptr);
  ASSERT_NE(root->right, nullptr);
  EXPECT_EQ(root->left->key, 1);
  EXPECT_EQ(root->right->key, 3);
  EXPECT_TRUE(root->left->red);
  EXPECT_TRUE(root->right->red);
  // The three walks cover one tree: getParentLastiterator gives both children before their parent
  // (1, 3, 2), getParentFirstiterator gives the parent before its children (2, 1, 3).
  std::vector<int> inOrder, post, pre;
  for (auto it = m.begin(); it != m.end(); ++it) inOrder.push_back(it->key);
  for (auto it = m.getParentLastiterator(); !it.atEnd(); ++it) post.push_back(it->key);
  for (auto it = m.getParentFirstiterator(); !it.atEnd(); ++it) pre.push_back(it->key);
  EXPECT_EQ(inOrder, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(post, (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(pre, (std::vector<int>{2, 1, 3}));
  auto last = m.end();
  // reset(false) puts an iterator taken from end() on the largest key, so stepping back from it
  // goes 3, then 2.
  last.reset(false);
  EXPECT_EQ(last->key, 3);
  --last;
  EXPECT_EQ(last->key, 2);

  // insert leaves the value of an existing key alone, so 20 stays and 99 is dropped. set
  // overwrites in place, so the size is still 3 afterwards.
  EXPECT_FALSE(m.insert(2, 99));
  EXPECT_EQ(m.findnode(2)->value, 20u);
  m.set(2, 21);
  EXPECT_EQ(m.findnode(2)->value, 21u);
  EXPECT_EQ(m.size(), 3u);
  // Reading a missing key through operator[] adds it with value 0, which is why the size goes from
  // 3 to 4.
  EXPECT_EQ(m[7], 0u);
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(static_cast<unsigned int>(m.access(100)), 0u);  // a missing key reads as 0
  m.access(100) = 5;
  EXPECT_EQ(static_cast<unsigned int>(m.access(100)), 5u);
}

// The erased root 2 has two children. 3 has to come up with a null parent and take 1 as its left
// child; a removal that put the smaller neighbour in the root's place would leave 1 on top.
TEST(XpMap, EraseRootRotatesDown) {
  IntMap m;
  m.insert(1, 1);
  m.insert(2, 2);
  m.insert(3, 3);
  EXPECT_TRUE(m.erase(2));
  Node* root = m.getRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->key, 3);
  EXPECT_EQ(root->parent, nullptr);
  ASSERT_NE(root->left, nullptr);
  EXPECT_EQ(root->left->key, 1);
  EXPECT_EQ(root->left->parent, root);
  EXPECT_EQ(root->right, nullptr);
  EXPECT_FALSE(m.erase(2));
  EXPECT_EQ(m.size(), 2u);
}

TEST(XpMap, Bounds) {
  IntMap m;
  // With 1, 3 and 5 stored, lower_bound gives the first key not below its argument (4 gives 5, 3
  // gives 3) and upper_bound the first key above it (3 gives 5). Past the largest key both are at
  // the end.
  for (int k : {1, 3, 5}) m.insert(k, 0);
  EXPECT_EQ(m.lower_bound(4)->key, 5);
  EXPECT_EQ(m.lower_bound(3)->key, 3);
  EXPECT_EQ(m.lower_bound(-7)->key, 1);
  EXPECT_TRUE(m.lower_bound(6).atEnd());
  EXPECT_TRUE(m.upper_bound(5).atEnd());
  EXPECT_EQ(m.upper_bound(3)->key, 5);
  xpstl::map<unsigned int, int> u;
  // Read as a signed 32-bit number this key is -16 and would come before 1, so the pair tells the
  // two orders apart.
  u.insert(0xFFFFFFF0u, 1);
  u.insert(1, 2);
  EXPECT_EQ(u.begin()->key, 1u);  // unsigned keys compare as unsigned
  xpstl::map<xp::strutf8, int> names;
  names.insert(xp::strutf8("b"), 1);
  names.insert(xp::strutf8(""), 2);
  names.insert(xp::strutf8("a"), 3);
  EXPECT_FALSE(names.insert(xp::strutf8(), 4));  // two empty strings are equal
  EXPECT_STREQ(names.begin()->key.c_str(), "");
}

TEST(XpMap, CopyKeepsOrder) {
  IntMap m;
  // 7919 and 1000 share no factor, so the keys are 0 to 999, each once, in scattered order: 0,
  // 919, 838 and so on. A repeated key would leave fewer than 1000 entries.
  for (int i = 0; i < 1000; ++i) m.insert((i * 7919) % 1000, static_cast<unsigned int>(i));
  IntMap copy(m);
  IntMap assigned;
  // The target starts with a key that m lacks. If assignment kept the old nodes, the size would be
  // 1001.
  assigned.insert(-1, 1);
  assigned = m;
  for (const IntMap* c : {&copy, &assigned}) {
    ASSERT_EQ(c->size(), 1000u);
    auto a = m.begin();
    // Both iterators step together but only b is tested for the end, so the size check has to come
    // first.
    for (auto b = c->begin(); !b.atEnd(); ++b, ++a) {
      ASSERT_EQ(a->key, b->key);
      ASSERT_EQ(a->value, b->value);
    }
  }
}

// Checks the search-tree invariants and that the map equals the reference; empty when it holds.
const char* checkAgainst(const IntMap& m, const std::map<int, unsigned int>& ref) {
  Node* root = m.getRoot();
  if (root != nullptr && (root->parent != nullptr || root->red)) return "root";
  if (m.size() != ref.size()) return "size";
  auto r = ref.begin();
  for (auto it = m.begin(); !it.atEnd(); ++it, ++r) {
    // The end test on r must stand before its dereference. A surplus key in m is caught here, and
    // one that m lacks is caught by the return below, when r has not reached the end.
    if (r == ref.end() || it->key != r->first || it->value != r->second) return "contents";
    Node* n = it.getNode();
    if (n->left != nullptr && n->left->parent != n) return "left parent link";
    if (n->right != nullptr && n->right->parent != n) return "right parent link";
  }
  return r == ref.end() ? "" : "missing keys";
}

TEST(XpMap, DifferentialAgainstStdMap) {
  std::mt19937 rng(20261214);
  IntMap m;
  std::map<int, unsigned int> ref;
  for (int step = 0; step < 100000; ++step) {
    // The cast comes before the subtraction, since an unsigned remainder below 150 would wrap.
    // Only 300 keys, -150 to 149, are in play, so inserts and erases often meet a key that is
    // already present.
    const int key = static_cast<int>(rng() % 300) - 150;
    const unsigned int value = rng();
    switch (rng() % 5) {
      case 0:
      case 1: {
        bool inserted = ref.emplace(key, value).second;
        ASSERT_EQ(m.insert(key, value), inserted) << step;
        break;
      }
      case 2:
        ASSERT_EQ(m.erase(key), ref.erase(key) == 1) << step;
        break;
      case 3: {
        auto lb = ref.lower_bound(key);
        auto it = m.lower_bound(key);
        ASSERT_EQ(it.atEnd(), lb == ref.end()) << step;
        if (!it.atEnd()) {
          ASSERT_EQ(it->key, lb->first) << step;
        }
        break;
      }
      default:
        m.set(key, value);
        ref[key] = value;
        break;
    }
    const char* fault = checkAgainst(m, ref);
    if (*fault != '\0') FAIL() << fault << " after step " << step;
  }
}

TEST(XpArrayAndList, GrowthAndOrder) {
  CXPIntArray a;
  EXPECT_EQ(a.GetCapacity(), 0u);
  EXPECT_EQ(a.Add(7), 0);
  EXPECT_EQ(a.GetCapacity(), 32u);
  // One element plus 32 more makes 33, one past the capacity of 32, which brings the growth to 64.
  // The elements are then 7, 0, 1 and so on, so erasing two from the front leaves 1 first and 31
  // in all.
  for (std::uint32_t i = 0; i < 32; ++i) a.Add(i);
  EXPECT_EQ(a.GetCapacity(), 64u);
  EXPECT_EQ(a.GetCount(), 33u);
  a.Erase(0, 2);
  EXPECT_EQ(a[0], 1u);
  EXPECT_EQ(a.GetCount(), 31u);
  xpstl::list<int> l;
  auto* b = l.push_back(2);
  l.push_back(3);
  // push_back returns the node, which serves as a handle: insert puts the new value in front of it
  // and remove takes out that very node.
  l.insert(b, 1);
  std::vector<int> got;
  for (auto* n = l.head(); n != nullptr; n = n->next) got.push_back(n->value);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  l.remove(b);
  EXPECT_EQ(l.size(), 2u);
  EXPECT_EQ(l.tail()->value, 3);
}

}  // namespace
}  // namespace morvane::av
