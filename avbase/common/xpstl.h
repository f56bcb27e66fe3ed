#pragma once
// The base library's own containers: the ordered map (a search tree with red-black insertion),
// a growable array and a doubly linked list.
//
// map invariants: in-order traversal gives strictly increasing keys; the root is black and has
// no parent; every child's parent link points to its parent. Insertion rebalances by the
// red-black rules. Removal rotates the node down to the right until it has no right child and
// lets its left child take its place, without recolouring: after removals the tree is still a
// valid search tree but no longer guaranteed balanced (the maps it serves stay small).
//
// Thread safety: none; a container belongs to one thread at a time (or to its owner's lock).

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "avbase/common/xpstream.h"

namespace morvane::av::xpstl {

// Key order: signed or unsigned as the key type; strutf8 keys by strcmp (empty first).
template <typename K>
struct map_less {
  bool operator()(const K& a, const K& b) const { return a < b; }
};

template <>
struct map_less<xp::strutf8> {
  bool operator()(const xp::strutf8& a, const xp::strutf8& b) const {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
  }
};

template <typename K, typename V>
struct RBTree {
  K key;
  V value;
  RBTree* left = nullptr;
  RBTree* right = nullptr;
  RBTree* parent = nullptr;
  bool red = true;

  RBTree(const K& k, const V& v) : key(k), value(v) {}
  K& getKey() { return key; }
  V& getValue() { return value; }
  RBTree* getLeftChild() const { return left; }
  RBTree* getRightChild() const { return right; }
  RBTree* getParent() const { return parent; }
  bool isRed() const { return red; }
  bool isLeftChild() const { return parent != nullptr && parent->left == this; }
  bool isRightChild() const { return parent != nullptr && parent->right == this; }
};

template <typename K, typename V>
class map {
 public:
  using Node = RBTree<K, V>;

  // In-order iterator; none means the end.
  class iterator {
   public:
    iterator() = default;
    iterator(Node* root, Node* cur) : root_(root), cur_(cur) {}
    void reset(bool toFirst = true) {
      cur_ = root_ == nullptr ? nullptr : (toFirst ? getMin(root_) : getMax(root_));
    }
    bool atEnd() const { return cur_ == nullptr; }
    Node* getNode() const { return cur_; }
    static Node* getMin(Node* n) {
      while (n != nullptr && n->left != nullptr) n = n->left;
      return n;
    }
    static Node* getMax(Node* n) {
      while (n != nullptr && n->right != nullptr) n = n->right;
      return n;
    }
    void inc() {
      if (cur_ == nullptr) return;
      if (cur_->right != nullptr) {
        cur_ = getMin(cur_->right);
        return;
      }
      while (cur_->isRightChild()) cur_ = cur_->parent;
      cur_ = cur_->parent;
    }
    void dec() {
      if (cur_ == nullptr) return;
      if (cur_->left != nullptr) {
        cur_ = getMax(cur_->left);
        return;
      }
      while (cur_->isLeftChild()) cur_ = cur_->parent;
      cur_ = cur_->parent;
    }
    iterator& operator++() {
      inc();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      inc();
      return old;
    }
    iterator& operator--() {
      dec();
      return *this;
    }
    iterator operator--(int) {
      iterator old = *this;
      dec();
      return old;
    }
    Node& operator*() const { return *cur_; }
    Node* operator->() const { return cur_; }
    bool operator==(const iterator& o) const { return cur_ == o.cur_; }
    bool operator!=(const iterator& o) const { return cur_ != o.cur_; }

   private:
    Node* root_ = nullptr;
    Node* cur_ = nullptr;
  };

  // Pre-order: node, left subtree, right subtree.
  class ParentFirstiterator {
   public:
    ParentFirstiterator() = default;
    explicit ParentFirstiterator(Node* root) : root_(root), cur_(root) {}
    void reset() { cur_ = root_; }
    bool atEnd() const { return cur_ == nullptr; }
    Node* getNode() const { return cur_; }
    ParentFirstiterator& operator++() {
      if (cur_ == nullptr) return *this;
      if (cur_->left != nullptr) {
        cur_ = cur_->left;
      } else if (cur_->right != nullptr) {
        cur_ = cur_->right;
      } else {
        while (cur_ != nullptr) {
          if (cur_->isLeftChild() && cur_->parent->right != nullptr) {
            cur_ = cur_->parent->right;
            return *this;
          }
          cur_ = cur_->parent;
        }
      }
      return *this;
    }
    Node& operator*() const { return *cur_; }
    Node* operator->() const { return cur_; }

   private:
    Node* root_ = nullptr;
    Node* cur_ = nullptr;
  };

  // Post-order: left subtree, right subtree, node; a node only after its children.
  class ParentLastiterator {
   public:
    ParentLastiterator() = default;
    explicit ParentLastiterator(Node* root) : root_(root), cur_(getMin(root)) {}
    void reset() { cur_ = getMin(root_); }
    bool atEnd() const { return cur_ == nullptr; }
    Node* getNode() const { return cur_; }
    // The first post-order node of a subtree: descend, left first, to a leaf.
    static Node* getMin(Node* n) {
      while (n != nullptr && (n->left != nullptr || n->right != nullptr)) {
        n = n->left != nullptr ? n->left : n->right;
      }
      return n;
    }
    ParentLastiterator& operator++() {
      if (cur_ == nullptr) return *this;
      Node* p = cur_->parent;
      if (p != nullptr && p->left == cur_ && p->right != nullptr) {
        cur_ = getMin(p->right);
      } else {
        cur_ = p;
      }
      return *this;
    }
    Node& operator*() const { return *cur_; }
    Node* operator->() const { return cur_; }

   private:
    Node* root_ = nullptr;
    Node* cur_ = nullptr;
  };

  // The proxy of one key: assigning sets the value; reading a missing key gives V{} (0).
  class AccessProxy {
   public:
    AccessProxy(map& m, const K& key) : map_(m), key_(key) {}
    AccessProxy& operator=(const V& value) {
      map_.set(key_, value);
      return *this;
    }
    operator V() const {
      Node* n = map_.findnode(key_);
      return n != nullptr ? n->value : V{};
    }

   private:
    map& map_;
    K key_;
  };

  map() = default;
  map(const map& other) { copyFrom(other); }
  map& operator=(const map& other) {
    if (this != &other) {
      clear();
      copyFrom(other);
    }
    return *this;
  }
  ~map() { clear(); }

  // True when inserted; false (nothing changes) when the key exists or memory ran out.
  bool insert(const K& key, const V& value) { return insertNode(key, value) != nullptr; }
  std::pair<iterator, bool> insert(const std::pair<K, V>& kv) {
    Node* existing = findnode(kv.first);
    if (existing != nullptr) return {iterator(root_, existing), false};
    Node* n = insertNode(kv.first, kv.second);
    return {iterator(root_, n), n != nullptr};
  }
  // Places a prepared node by key without rebalancing; false for an existing key.
  bool insert(Node* node) {
    if (node == nullptr) return false;
    node->left = node->right = node->parent = nullptr;
    if (root_ == nullptr) {
      setRoot(node);
      ++size_;
      return true;
    }
    Node* cur = root_;
    for (;;) {
      if (less_(node->key, cur->key)) {
        if (cur->left == nullptr) {
          cur->left = node;
          break;
        }
        cur = cur->left;
      } else if (less_(cur->key, node->key)) {
        if (cur->right == nullptr) {
          cur->right = node;
          break;
        }
        cur = cur->right;
      } else {
        return false;
      }
    }
    node->parent = cur;
    ++size_;
    return true;
  }

  void set(const K& key, const V& value) {
    Node* n = findnode(key);
    if (n != nullptr) {
      n->value = value;
    } else {
      insert(key, value);
    }
  }

  // Inserts a missing key with V{} first.
  V& operator[](const K& key) {
    Node* n = findnode(key);
    if (n == nullptr) n = insertNode(key, V{});
    return n->value;
  }
  AccessProxy access(const K& key) { return AccessProxy(*this, key); }

  iterator find(const K& key) const { return iterator(root_, findnode(key)); }
  Node* findnode(const K& key) const {
    Node* cur = root_;
    while (cur != nullptr) {
      if (less_(key, cur->key)) {
        cur = cur->left;
      } else if (less_(cur->key, key)) {
        cur = cur->right;
      } else {
        return cur;
      }
    }
    return nullptr;
  }

  bool erase(const K& key) {
    Node* n = delink(key);
    if (n == nullptr) return false;
    delete n;
    return true;
  }
  bool erase(const iterator& it) { return it.getNode() != nullptr && erase(it.getNode()->key); }

  // Takes the key's node out of the tree without freeing it.
  Node* delink(const K& key) {
    Node* n = findnode(key);
    if (n == nullptr) return nullptr;
    while (n->right != nullptr) rotateLeft(n);
    Node* child = n->left;
    Node* parent = n->parent;
    if (child != nullptr) child->parent = parent;
    if (parent == nullptr) {
      root_ = child;
      if (root_ != nullptr) root_->red = false;
    } else if (parent->left == n) {
      parent->left = child;
    } else {
      parent->right = child;
    }
    n->left = n->right = n->parent = nullptr;
    --size_;
    return n;
  }

  void clear() {
    ParentLastiterator it(root_);
    while (!it.atEnd()) {
      Node* n = it.getNode();
      ++it;
      delete n;
    }
    root_ = nullptr;
    size_ = 0;
  }

  std::uint32_t size() const { return size_; }
  bool empty() const { return root_ == nullptr; }
  bool isEmpty() const { return root_ == nullptr; }

  iterator begin() const { return iterator(root_, iterator::getMin(root_)); }
  iterator getiterator() const { return begin(); }
  iterator end() const { return iterator(root_, nullptr); }
  ParentFirstiterator getParentFirstiterator() const { return ParentFirstiterator(root_); }
  ParentLastiterator getParentLastiterator() const { return ParentLastiterator(root_); }

  iterator lower_bound(const K& key) const { return iterator(root_, lowerNode(key)); }
  iterator upper_bound(const K& key) const {
    iterator it(root_, lowerNode(key));
    if (!it.atEnd() && !less_(key, it->key) && !less_(it->key, key)) it.inc();
    return it;
  }

  Node* getRoot() const { return root_; }
  void setRoot(Node* n) {
    root_ = n;
    if (n != nullptr) {
      n->parent = nullptr;
      n->red = false;
    }
  }

  void rotateLeft(Node* n) {
    Node* r = n->right;
    if (r == nullptr) return;
    n->right = r->left;
    if (r->left != nullptr) r->left->parent = n;
    replaceChild(n, r);
    r->left = n;
    n->parent = r;
  }
  void rotateRight(Node* n) {
    Node* l = n->left;
    if (l == nullptr) return;
    n->left = l->right;
    if (l->right != nullptr) l->right->parent = n;
    replaceChild(n, l);
    l->right = n;
    n->parent = l;
  }

 private:
  // Puts `by` where `n` hangs (under n's parent, or as the black root).
  void replaceChild(Node* n, Node* by) {
    Node* p = n->parent;
    if (p == nullptr) {
      setRoot(by);
      return;
    }
    if (p->left == n) {
      p->left = by;
    } else {
      p->right = by;
    }
    by->parent = p;
  }

  Node* insertNode(const K& key, const V& value) {
    Node* n = new (std::nothrow) Node(key, value);
    if (n == nullptr) return nullptr;
    if (!insert(n)) {
      delete n;
      return nullptr;
    }
    if (n == root_) return n;
    n->red = true;
    Node* x = n;
    while (x->parent != nullptr && x->parent->red) {
      Node* p = x->parent;
      Node* g = p->parent;
      if (g == nullptr) break;
      Node* u = g->left == p ? g->right : g->left;
      if (u != nullptr && u->red) {
        p->red = false;
        u->red = false;
        g->red = true;
        x = g;
        continue;
      }
      if (g->left == p) {
        if (p->right == x) {
          rotateLeft(p);
          x = p;
        }
        x->parent->red = false;
        g->red = true;
        rotateRight(g);
      } else {
        if (p->left == x) {
          rotateRight(p);
          x = p;
        }
        x->parent->red = false;
        g->red = true;
        rotateLeft(g);
      }
    }
    root_->red = false;
    return n;
  }

  Node* lowerNode(const K& key) const {
    Node* cur = root_;
    while (cur != nullptr) {
      if (less_(cur->key, key)) {
        if (cur->right == nullptr) {
          iterator it(root_, cur);
          it.inc();
          return it.getNode();
        }
        cur = cur->right;
      } else if (less_(key, cur->key)) {
        if (cur->left == nullptr) return cur;
        cur = cur->left;
      } else {
        return cur;
      }
    }
    return nullptr;
  }

  void copyFrom(const map& other) {
    for (iterator it = other.begin(); !it.atEnd(); it.inc()) insert(it->key, it->value);
  }

  Node* root_ = nullptr;
  std::uint32_t size_ = 0;
  map_less<K> less_;
};

// Growable array of trivially copyable elements: capacity, count, block. Room for n elements
// makes the capacity max(n, twice the capacity, or the initial capacity when empty).
template <typename T, std::uint32_t kInitialCapacity>
class array {
 public:
  array() = default;
  array(const array&) = delete;
  array& operator=(const array&) = delete;
  ~array() { std::free(m_items); }

  std::uint32_t GetCount() const { return m_count; }
  std::uint32_t GetCapacity() const { return m_capacity; }
  T& operator[](std::uint32_t i) { return m_items[i]; }
  const T& operator[](std::uint32_t i) const { return m_items[i]; }
  T* GetData() { return m_items; }

  // 0, or ENOMEM (nothing changes).
  int Reserve(std::uint32_t n) {
    if (n <= m_capacity) return 0;
    std::uint64_t cap = m_capacity == 0 ? kInitialCapacity : 2ull * m_capacity;
    if (cap < n) cap = n;
    if (cap > 0xFFFFFFFFull / sizeof(T)) return ENOMEM;
    T* items = static_cast<T*>(std::malloc(cap * sizeof(T)));
    if (items == nullptr) return ENOMEM;
    for (std::uint32_t i = 0; i < m_count; ++i) items[i] = m_items[i];
    std::free(m_items);
    m_items = items;
    m_capacity = static_cast<std::uint32_t>(cap);
    return 0;
  }
  int Add(const T& v) {
    if (m_count == 0xFFFFFFFFu) return ENOMEM;
    int rc = Reserve(m_count + 1);
    if (rc != 0) return rc;
    m_items[m_count++] = v;
    return 0;
  }
  // Removes [from, from + n); later elements move down.
  void Erase(std::uint32_t from, std::uint32_t n) {
    if (from >= m_count) return;
    if (n > m_count - from) n = m_count - from;
    for (std::uint32_t i = from; i + n < m_count; ++i) m_items[i] = m_items[i + n];
    m_count -= n;
  }
  void Clear() { m_count = 0; }

 private:
  std::uint32_t m_capacity = 0;
  std::uint32_t m_count = 0;
  T* m_items = nullptr;
};

// Doubly linked list: head, tail, count.
template <typename T>
class list {
 public:
  struct Node {
    T value;
    Node* prev = nullptr;
    Node* next = nullptr;
  };

  list() = default;
  list(const list&) = delete;
  list& operator=(const list&) = delete;
  ~list() { clear(); }

  Node* head() const { return m_head; }
  Node* tail() const { return m_tail; }
  std::uint32_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

  // Inserts before `at` (at the tail when `at` is null). Null when memory ran out.
  Node* insert(Node* at, T value) {
    Node* n = new (std::nothrow) Node{std::move(value)};
    if (n == nullptr) return nullptr;
    if (at == nullptr) {
      n->prev = m_tail;
      if (m_tail != nullptr) {
        m_tail->next = n;
      } else {
        m_head = n;
      }
      m_tail = n;
    } else {
      n->next = at;
      n->prev = at->prev;
      if (at->prev != nullptr) {
        at->prev->next = n;
      } else {
        m_head = n;
      }
      at->prev = n;
    }
    ++m_count;
    return n;
  }
  Node* push_back(T value) { return insert(nullptr, std::move(value)); }
  // Unlinks the node; the caller owns it.
  void unlink(Node* n) {
    if (n->prev != nullptr) {
      n->prev->next = n->next;
    } else {
      m_head = n->next;
    }
    if (n->next != nullptr) {
      n->next->prev = n->prev;
    } else {
      m_tail = n->prev;
    }
    n->prev = n->next = nullptr;
    --m_count;
  }
  void remove(Node* n) {
    unlink(n);
    delete n;
  }
  void clear() {
    while (m_head != nullptr) remove(m_head);
  }
  void swap(list& other) noexcept {
    std::swap(m_head, other.m_head);
    std::swap(m_tail, other.m_tail);
    std::swap(m_count, other.m_count);
  }

 private:
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  std::uint32_t m_count = 0;
};

}  // namespace morvane::av::xpstl

namespace morvane::av {

// The u32 array of send ids and samples: capacity 32 when first grown, then doubling.
class CXPIntArray : public xpstl::array<std::uint32_t, 32> {};

}  // namespace morvane::av
