/*
 * Keeps one vector, of integers or of record pointers, in order by sorting it after each push.
 * Integers go in as pairs, and each integer pop removes one entry from the large end and one from
 * the small end. The list therefore acts as a sliding filter whose result is its smallest value.
 * Records are pushed and popped singly from the front.
 */
#include "core/usortedq.h"

#include <algorithm>
#include <stdexcept>

namespace usortedq {

using dataformat::PDataArray;

std::unique_ptr<TSortedQueue> SQ;

namespace {

// Removes the first entry, in list order, equal to V.
void removeEqual(std::vector<int32_t> &l, int32_t v) {
  if (auto it = std::find(l.begin(), l.end(), v); it != l.end())
    l.erase(it);
}

} // namespace

// The list of kind T; an empty list changes its kind, a list holding the other kind refuses.
template <class T> std::vector<T> &TSortedQueue::list() {
  // A new queue starts as the integer kind, the variant's first alternative; even a pop of the
  // other kind switches it while it is empty.
  if (!std::holds_alternative<std::vector<T>>(FPLIST)) {
    if (COUNT() != 0)
      throw std::logic_error("sorted queue holds entries of the other kind");
    FPLIST.emplace<std::vector<T>>();
  }
  return std::get<std::vector<T>>(FPLIST);
}

std::unique_ptr<TSortedQueue> TSortedQueue::CREATE() { return std::make_unique<TSortedQueue>(); }

void TSortedQueue::PUSH(int32_t TS) {
  std::vector<int32_t> &l = list<int32_t>();
  l.push_back(TS);
  l.push_back(TS);
  std::sort(l.begin(), l.end(), [](int32_t a, int32_t b) { return COMPAREINT(a, b) < 0; });
}

int32_t TSortedQueue::PUSHPOP(int32_t TS) {
  PUSH(TS);
  std::vector<int32_t> &l = list<int32_t>();
  const int32_t result = l.back();
  // Example: 9 9 5 5 with 7 pushed returns 5 and leaves 9 7 7 5. Pushing 8 next returns 5 again
  // and leaves 8 8 7 7, so a minimum lasts for a limited number of calls.
  l.erase(l.begin());
  removeEqual(l, l.back());
  return result;
}

int32_t TSortedQueue::POPLASTINT() {
  std::vector<int32_t> &l = list<int32_t>();
  if (l.empty())
    return 0;
  const int32_t result = l.back();
  l.erase(l.begin());
  if (!l.empty())
    removeEqual(l, l.back());
  return result;
}

void TSortedQueue::PUSH(PDataArray PA) {
  if (!PA)
    throw std::invalid_argument("sorted queue: null record");
  std::vector<PDataArray> &l = list<PDataArray>();
  l.push_back(PA);
  // std::sort is not stable, so records with equal TIMESTAMPDEST may come out in either order.
  std::sort(l.begin(), l.end(), [](PDataArray a, PDataArray b) { return COMPARE(a, b) < 0; });
}

PDataArray TSortedQueue::POP() {
  std::vector<PDataArray> &l = list<PDataArray>();
  if (l.empty())
    return nullptr;
  const PDataArray first = l.front();
  l.erase(l.begin());
  return first;
}

int32_t TSortedQueue::COUNT() const {
  return std::visit([](const auto &l) { return static_cast<int32_t>(l.size()); }, FPLIST);
}

int32_t TSortedQueue::COMPARE(PDataArray I1, PDataArray I2) {
  // Comparing instead of subtracting avoids overflow for timestamps that lie far apart.
  return (I1->TIMESTAMPDEST > I2->TIMESTAMPDEST) - (I1->TIMESTAMPDEST < I2->TIMESTAMPDEST);
}

int32_t TSortedQueue::COMPAREINT(int32_t I1, int32_t I2) { return (I1 < I2) - (I1 > I2); }

void initialization() {
  SQ = TSortedQueue::CREATE();
  for (int32_t v : {1, 3, 4, 2, 4, 6})
    SQ->PUSH(v);
  // The twelve entries run from 6 6 down to 1 1. Both calls return 1, and 4 4 4 4 3 3 2 2 remains.
  SQ->POPLASTINT();
  SQ->POPLASTINT();
}

void finalization() { SQ.reset(); }

} // namespace usortedq
