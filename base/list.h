// Circular doubly linked lists with a sentinel head.
//
// Every list of the system (rule lists, profile lists, DoS buckets, the
// engine's connections) is one of these. A record that lives in a list
// derives from ListLink; the list's head is a bare ListLink whose links point
// at itself while the list is empty. New records go in at the tail, walks run
// from head to tail, so a list keeps the order in which it was filled.
//
// A link is pinned in memory once it is part of a list (its neighbours point
// at it), so links are neither copied nor moved.
#pragma once

#include <cstddef>

namespace bastivo {

struct ListLink {
  ListLink* next = this;
  ListLink* prev = this;

  ListLink() = default;
  ListLink(const ListLink&) = delete;
  ListLink& operator=(const ListLink&) = delete;
};

inline void list_init(ListLink& head) { head.next = head.prev = &head; }

inline bool list_empty(const ListLink& head) { return head.next == &head; }

// Inserts node before the sentinel, that is at the tail.
inline void list_append(ListLink& head, ListLink& node) {
  node.prev = head.prev;
  node.next = &head;
  head.prev->next = &node;
  head.prev = &node;
}

// Joins the node's neighbours and leaves the node linked to itself only.
inline void list_unlink(ListLink& node) {
  node.prev->next = node.next;
  node.next->prev = node.prev;
  node.next = node.prev = &node;
}

inline bool list_linked(const ListLink& node) { return node.next != &node; }

// Moves every record of from to the tail of to, in order, at a constant
// cost; from is left empty.
inline void list_move_all(ListLink& from, ListLink& to) {
  if (list_empty(from)) return;
  from.next->prev = to.prev;
  to.prev->next = from.next;
  from.prev->next = &to;
  to.prev = from.prev;
  list_init(from);
}

// Exchanges the records of two lists.
inline void list_swap(ListLink& a, ListLink& b) {
  ListLink held;
  list_move_all(a, held);
  list_move_all(b, a);
  list_move_all(held, b);
}

inline std::size_t list_length(const ListLink& head) {
  std::size_t n = 0;
  for (const ListLink* p = head.next; p != &head; p = p->next) ++n;
  return n;
}

// Range over the records of a list, head to tail. The iterator reads the next
// link before the body runs, so the body may unlink (and free) the record it
// is given.
template <class T>
class ListRange {
 public:
  class iterator {
   public:
    iterator(ListLink* at) : at_(at), next_(at->next) {}
    T& operator*() const { return *static_cast<T*>(at_); }
    T* operator->() const { return static_cast<T*>(at_); }
    iterator& operator++() {
      at_ = next_;
      next_ = at_->next;
      return *this;
    }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    ListLink* at_;
    ListLink* next_;
  };

  explicit ListRange(const ListLink& head) : head_(const_cast<ListLink*>(&head)) {}
  iterator begin() const { return iterator(head_->next); }
  iterator end() const { return iterator(head_); }

 private:
  ListLink* head_;
};

template <class T>
ListRange<T> list_entries(const ListLink& head) {
  return ListRange<T>(head);
}

}  // namespace bastivo
