// An ordered list of ints kept in place while it is short: the non-terminal
// slots of a cell and the dynamic states of a hypothesis hold one to a few
// entries, and are built and dropped by the hundred thousand per recognition.
#ifndef ZORVI_SMALLINTLIST_H
#define ZORVI_SMALLINTLIST_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

class SmallIntList {
public:
  typedef int *iterator;
  typedef const int *const_iterator;
  typedef int value_type;

  SmallIntList() : data_(inline_), size_(0), capacity_(kInline) {}
  SmallIntList(std::initializer_list<int> values) : SmallIntList() {
    for (int v : values)
      push_back(v);
  }
  SmallIntList(const SmallIntList &other) : SmallIntList() { *this = other; }
  SmallIntList(SmallIntList &&other) noexcept : SmallIntList() { swapIn(other); }
  ~SmallIntList() {
    if (data_ != inline_)
      delete[] data_;
  }

  SmallIntList &operator=(const SmallIntList &other) {
    if (this != &other) {
      reserve(other.size_);
      if (other.size_)
        memcpy(data_, other.data_, other.size_ * sizeof(int));
      size_ = other.size_;
    }
    return *this;
  }
  SmallIntList &operator=(SmallIntList &&other) noexcept {
    if (this != &other) {
      if (data_ != inline_)
        delete[] data_;
      data_ = inline_;
      size_ = 0;
      capacity_ = kInline;
      swapIn(other);
    }
    return *this;
  }

  void push_back(int v) {
    if (size_ == capacity_)
      reserve(capacity_ * 2);
    data_[size_++] = v;
  }
  // Removes every entry equal to v, keeping the order of the others.
  void remove(int v) { size_ = (size_t)(std::remove(data_, data_ + size_, v) - data_); }
  // Removes the entry at it; answers the position after it.
  iterator erase(iterator it) {
    std::copy(it + 1, data_ + size_, it);
    size_--;
    return it;
  }
  void clear() { size_ = 0; }

  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  int &front() { return data_[0]; }
  int front() const { return data_[0]; }
  int &back() { return data_[size_ - 1]; }
  int back() const { return data_[size_ - 1]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  bool operator==(const SmallIntList &o) const {
    return size_ == o.size_ && std::equal(data_, data_ + size_, o.data_);
  }
  bool operator!=(const SmallIntList &o) const { return !(*this == o); }

private:
  static const size_t kInline = 4;

  void reserve(size_t n) {
    if (n <= capacity_)
      return;
    int *grown = new int[n];
    if (size_)
      memcpy(grown, data_, size_ * sizeof(int));
    if (data_ != inline_)
      delete[] data_;
    data_ = grown;
    capacity_ = n;
  }
  // Takes other's heap storage; other is left empty and inline.
  void swapIn(SmallIntList &other) {
    if (other.data_ == other.inline_) {
      *this = static_cast<const SmallIntList &>(other);
      other.size_ = 0;
      return;
    }
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = other.inline_;
    other.size_ = 0;
    other.capacity_ = kInline;
  }

  int *data_;
  size_t size_;
  size_t capacity_;
  int inline_[kInline];
};

#endif
