/*
 * Tests the sorted queue in its two uses, as a filter over integers and as a time-ordered queue of
 * record pointers. An integer push adds two entries and a pop removes one from each end, so
 * PUSHPOP keeps the length while old extremes drain away; most integer tests follow from that. A
 * record push adds one entry, and the earliest record comes out first. The global operator new is
 * replaced here by a counting one, so that a test can show that a sized queue no longer allocates.
 */
#include "core/usortedq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using dataformat::TDataArray;
using usortedq::TSortedQueue;

namespace {
// The count is never reset, so a test must compare two readings.
std::atomic<long> allocations{0}; // every allocation of this test program
}

// Counting replacements, out of line so that the compiler does not pair their malloc and free
// with the new-expressions it sees.

[[gnu::noinline]] void *operator new(std::size_t n) {
  ++allocations;
  // malloc may return null for a size of zero, which would look like a failure, so at least one
  // byte is requested.
  if (void *p = std::malloc(n ? n : 1))
    return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
// The compiler may call the sized form instead of the plain one, so both must match the malloc
// above.
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

// The relay's delay filter as its input thread seeds it: 21 pushes of the largest value.
std::unique_ptr<TSortedQueue> delayFilter() {
  auto q = TSortedQueue::CREATE();
  // Each push adds two entries, giving the 42 that the tests expect. No real delay can exceed the
  // seeds, so the first delay is at once the smallest entry and is returned.
  for (int i = 0; i < 21; ++i)
    q->PUSH(INT32_MAX);
  return q;
}

std::vector<int32_t> repeat(int32_t v, int n) { return std::vector<int32_t>(n, v); }

std::vector<int32_t> operator+(std::vector<int32_t> a, const std::vector<int32_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One result is expected for each delay, in call order.
struct FilterCase {
  const char *name;
  std::vector<int32_t> delays;
  std::vector<int32_t> results;
};

class DelayFilter : public testing::TestWithParam<FilterCase> {};

// Each call adds its delay twice, returns the smallest entry and drops one entry from each end, so
// the count must read 42 after every call.
TEST_P(DelayFilter, ResultsOfSuccessiveRecords) {
  auto q = delayFilter();
  ASSERT_EQ(q->COUNT(), 42);
  std::vector<int32_t> results;
  for (int32_t d : GetParam().delays) {
    results.push_back(q->PUSHPOP(d));
    ASSERT_EQ(q->COUNT(), 42);
  }
  EXPECT_EQ(results, GetParam().results);
}

// In the lasting rise, the first 100 calls leave 42 entries of 100. Each 200 then adds two
// entries, of which one is dropped from the top, while one 100 leaves at the bottom. So 42 more
// calls still return 100 and the next returns 200. In the last row, 50 leaves a second 50 behind
// for the call with 60; that call leaves two 60s, which answer the calls with 70 and 65.
INSTANTIATE_TEST_SUITE_P(
    Relay, DelayFilter,
    testing::Values(
        FilterCase{"FirstResultIsTheFirstDelay", {500, 600}, {500, 500}},
        FilterCase{"SingleLowDelayTwiceThenGone",
                   repeat(100, 5) + std::vector<int32_t>{10, 100, 100},
                   repeat(100, 5) + std::vector<int32_t>{10, 10, 100}},
        FilterCase{"SingleHighDelayNeverShows",
                   repeat(100, 5) + std::vector<int32_t>{900, 100, 100}, repeat(100, 8)},
        FilterCase{"NegativeBelowPositive", {-3, 7, 7}, {-3, -3, 7}},
        FilterCase{"FallShowsAtOnce", repeat(100, 50) + repeat(40, 3),
                   repeat(100, 50) + repeat(40, 3)},
        FilterCase{"LastingRiseShowsOnThe43rdCall", repeat(100, 100) + repeat(200, 50),
                   repeat(100, 142) + repeat(200, 8)},
        FilterCase{"EachDelayHeldForTwoCalls", {50, 60, 70, 65, 80}, {50, 50, 60, 60, 65}}),
    [](const testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

TEST(IntegerQueue, PushAddsTwoEntries) {
  auto q = TSortedQueue::CREATE();
  EXPECT_EQ(q->COUNT(), 0);
  q->PUSH(7);
  EXPECT_EQ(q->COUNT(), 2);
  EXPECT_EQ(q->POPLASTINT(), 7);
  EXPECT_EQ(q->COUNT(), 0);
}

// Pushing 5 twice gives {9 9 5 5}; dropping both ends returns a 5 and leaves {9 5}.
TEST(IntegerQueue, PushPopOnTwoNinesKeepsANineAndTheFive) {
  auto q = TSortedQueue::CREATE();
  q->PUSH(9);
  EXPECT_EQ(q->PUSHPOP(5), 5);
  EXPECT_EQ(q->COUNT(), 2);
  // {9, 5}: a push of 9 still yields the 5 and drops it; then only nines are left.
  EXPECT_EQ(q->PUSHPOP(9), 5);
  EXPECT_EQ(q->PUSHPOP(9), 9);
}

TEST(IntegerQueue, PushPopOfTheOnlyValueChangesNothing) {
  auto q = TSortedQueue::CREATE();
  q->PUSH(7);
  q->PUSH(7);
  EXPECT_EQ(q->PUSHPOP(7), 7);
  EXPECT_EQ(q->COUNT(), 4);
  EXPECT_EQ(q->POPLASTINT(), 7);
  EXPECT_EQ(q->POPLASTINT(), 7);
}

TEST(IntegerQueue, PushPopOnEmptyReturnsItsValueAndStaysEmpty) {
  auto q = TSortedQueue::CREATE();
  EXPECT_EQ(q->PUSHPOP(-12), -12);
  EXPECT_EQ(q->COUNT(), 0);
}

// Zero is also a possible entry, so only COUNT tells an empty queue from a popped 0.
TEST(IntegerQueue, PopLastIntOnEmptyIsZero) {
  auto q = TSortedQueue::CREATE();
  EXPECT_EQ(q->POPLASTINT(), 0);
  EXPECT_EQ(q->COUNT(), 0);
}

// The six pushes make 12 entries, including four 4s. Two pops bring the count to 8, and six pops
// empty the queue.
TEST(IntegerQueue, PopLastIntTakesOneFromEachEnd) {
  auto q = TSortedQueue::CREATE();
  for (int32_t v : {1, 3, 4, 2, 4, 6})
    q->PUSH(v);
  EXPECT_EQ(q->POPLASTINT(), 1); // {6 6 4 4 4 4 3 3 2 2 1}
  EXPECT_EQ(q->POPLASTINT(), 1); // {4 4 4 4 3 3 2 2}
  EXPECT_EQ(q->COUNT(), 8);
  EXPECT_EQ(q->POPLASTINT(), 2); // {4 4 4 3 3 2}
  EXPECT_EQ(q->POPLASTINT(), 2); // {4 4 3 3}
  EXPECT_EQ(q->POPLASTINT(), 3); // {4 3}
  EXPECT_EQ(q->POPLASTINT(), 3); // the 4 goes first, then the 3 equal to the new last entry
  EXPECT_EQ(q->COUNT(), 0);
}

TEST(IntegerQueue, PushPopAllocatesNothingOnceSized) {
  const long start = allocations.load();
  auto q = delayFilter();
  ASSERT_GT(allocations.load(), start); // the counter sees the queue's own allocations
  // One call before the reading lets the storage grow to hold the two extra entries that a PUSHPOP
  // may need for a moment.
  q->PUSHPOP(1);
  const long before = allocations.load();
  for (int32_t i = 0; i < 1000; ++i)
    q->PUSHPOP(i % 37 - 10);
  EXPECT_EQ(allocations.load(), before);
}

TEST(ModuleStartUp, ExercisesItsQueueAndFinalizationReleasesIt) {
  usortedq::initialization();
  ASSERT_NE(usortedq::SQ, nullptr);
  // The start-up leaves entries in the shared queue, so a user of SQ does not begin with an empty
  // one.
  EXPECT_EQ(usortedq::SQ->COUNT(), 8);
  usortedq::finalization();
  EXPECT_EQ(usortedq::SQ, nullptr);
}

// The records are locals of the test and the same pointers must come back, so the caller has to
// keep a record alive while it is queued. A negative time sorts before a positive one.
TEST(RecordQueue, PopReturnsTheEarliestRecord) {
  TDataArray a{}, b{}, c{};
  a.TIMESTAMPDEST = 30;
  b.TIMESTAMPDEST = -10;
  c.TIMESTAMPDEST = 20;
  auto q = TSortedQueue::CREATE();
  EXPECT_EQ(q->POP(), nullptr);
  q->PUSH(&a);
  q->PUSH(&b);
  q->PUSH(&c);
  EXPECT_EQ(q->COUNT(), 3);
  EXPECT_EQ(q->POP(), &b);
  EXPECT_EQ(q->POP(), &c);
  EXPECT_EQ(q->POP(), &a);
  EXPECT_EQ(q->POP(), nullptr);
  EXPECT_EQ(q->COUNT(), 0);
}

TEST(RecordQueue, EqualTimesBothComeOut) {
  TDataArray a{}, b{};
  a.TIMESTAMPDEST = b.TIMESTAMPDEST = 5;
  auto q = TSortedQueue::CREATE();
  q->PUSH(&a);
  q->PUSH(&b);
  const dataformat::PDataArray first = q->POP();
  const dataformat::PDataArray second = q->POP();
  // The order between equal times is left open; what matters is that neither record is lost as a
  // duplicate.
  EXPECT_TRUE((first == &a && second == &b) || (first == &b && second == &a));
}

TEST(RecordQueue, NullRecordIsRefused) {
  auto q = TSortedQueue::CREATE();
  EXPECT_THROW(q->PUSH(static_cast<dataformat::PDataArray>(nullptr)), std::invalid_argument);
  EXPECT_EQ(q->COUNT(), 0);
}

// The entries held decide the kind. A refused call must leave them untouched, hence the count of 2
// and the record that still comes out; once empty, the queue accepts either kind.
TEST(Kinds, AreNeverMixed) {
  TDataArray a{};
  auto ints = TSortedQueue::CREATE();
  ints->PUSH(1);
  EXPECT_THROW(ints->PUSH(&a), std::logic_error);
  EXPECT_THROW(ints->POP(), std::logic_error);
  EXPECT_EQ(ints->COUNT(), 2);
  auto records = TSortedQueue::CREATE();
  records->PUSH(&a);
  EXPECT_THROW(records->PUSH(1), std::logic_error);
  EXPECT_THROW(records->PUSHPOP(1), std::logic_error);
  EXPECT_THROW(records->POPLASTINT(), std::logic_error);
  EXPECT_EQ(records->POP(), &a);
  records->PUSH(4); // empty again: it takes the other kind
  EXPECT_EQ(records->POPLASTINT(), 4);
}

struct CompareCase {
  const char *name;
  int32_t i1, i2;
  int32_t compare;    // COMPARE on records with these TIMESTAMPDEST (ascending)
  int32_t compareInt; // COMPAREINT on the values (descending)
};

class OrderFunctions : public testing::TestWithParam<CompareCase> {};

TEST_P(OrderFunctions, Results) {
  const CompareCase &c = GetParam();
  TDataArray r1{}, r2{};
  r1.TIMESTAMPDEST = c.i1;
  r2.TIMESTAMPDEST = c.i2;
  EXPECT_EQ(TSortedQueue::COMPARE(&r1, &r2), c.compare);
  EXPECT_EQ(TSortedQueue::COMPAREINT(c.i1, c.i2), c.compareInt);
}

// Results are exactly -1, 0 or 1, with opposite signs for the two functions. The extremes rule out
// comparing by subtraction, because INT32_MAX - INT32_MIN does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Queue, OrderFunctions,
    testing::Values(CompareCase{"Greater", 5, 3, 1, -1}, CompareCase{"Smaller", 3, 5, -1, 1},
                    CompareCase{"Equal", 4, 4, 0, 0},
                    CompareCase{"NegativeBelowPositive", -1, 1, -1, 1},
                    CompareCase{"ExtremesDoNotOverflow", INT32_MAX, INT32_MIN, 1, -1}),
    [](const testing::TestParamInfo<CompareCase> &info) { return std::string(info.param.name); });

} // namespace
