// A small list sorted again after every push. The relay's input threads use its integer kind as
// their delay filter (the smallest recent transit delay); its record kind orders stream records by
// TIMESTAMPDEST. A queue is not locked: each one is used on one thread only.
#pragma once

#include "core/dataformat.h"

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace usortedq {

class TSortedQueue {
public:
  // An empty queue; it takes the kind of the first entries pushed into it.
  static std::unique_ptr<TSortedQueue> CREATE();

  // Integer kind, kept in descending order (largest first).
  // Appends TS twice, then sorts.
  void PUSH(int32_t TS);
  // Pushes TS, takes the last (smallest) entry as the result, removes the first entry and one
  // entry equal to the one now last. The count is unchanged; on an empty queue: TS, still empty.
  // Allocates nothing once the list has held two entries more than now.
  int32_t PUSHPOP(int32_t TS);
  // The last entry, after which the first entry and one equal to the one now last are removed;
  // 0 from an empty queue.
  int32_t POPLASTINT();

  // Record kind, kept in ascending order of TIMESTAMPDEST (earliest first). The queue holds the
  // references only; the records belong to whoever pushed them and must outlive their entries.
  // Appends PA once, then sorts. Throws std::invalid_argument for a null PA.
  void PUSH(dataformat::PDataArray PA);
  // Removes and returns the first (earliest) entry; null from an empty queue.
  dataformat::PDataArray POP();

  // Entries of either kind.
  int32_t COUNT() const;

  // 1 when I1's TIMESTAMPDEST is greater, -1 when smaller, 0 when equal (ascending order).
  static int32_t COMPARE(dataformat::PDataArray I1, dataformat::PDataArray I2);
  // -1 when I1 is greater, 1 when smaller, 0 when equal (descending order).
  static int32_t COMPAREINT(int32_t I1, int32_t I2);

  // Every operation of one kind on a queue that holds entries of the other throws
  // std::logic_error: the two kinds are never mixed.

private:
  template <class T> std::vector<T> &list();

  std::variant<std::vector<int32_t>, std::vector<dataformat::PDataArray>> FPLIST;
};

// The queue that module start-up makes and exercises; nothing reads it.
extern std::unique_ptr<TSortedQueue> SQ;

// Creates SQ, pushes 1, 3, 4, 2, 4 and 6 and takes POPLASTINT twice.
void initialization();
// Releases SQ.
void finalization();

} // namespace usortedq
