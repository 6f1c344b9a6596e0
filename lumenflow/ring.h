// Layout of a stream's buffer file, shared by every process that maps it, and the record copies in
// and out of its ring. Everything a process changes in the file after it was created is an atomic,
// so the layout holds across processes without locks.
//
// File layout (kFileBytes in all, a bus file has exactly this size):
//   [0, 4096)           FileHeader
//   [4096, 8192)        the header area: zero-terminated text, DS_HEADER_AREA_SIZE bytes
//   [8192, 12288)       zeros: a reader that runs past an unterminated header area stops here
//   [12288, ...)        DS_CAPACITY slots of kSlotBytes; record n lives in slot n % DS_CAPACITY
#pragma once

#include "lumenflow/lumen_flow.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumenflow {

inline constexpr char kMagic[8] = {'L', 'U', 'M', 'E', 'N', 'F', 'L', 'W'};
inline constexpr uint32_t kLayoutVersion = 1;
inline constexpr std::size_t kRecordWords = DS_RECORD_SIZE / 8;
static_assert(kRecordWords * 8 == DS_RECORD_SIZE, "a record is a whole number of 64-bit words");
static_assert((DS_CAPACITY & (DS_CAPACITY - 1)) == 0, "positions wrap by masking");

struct FileHeader {
  char magic[8];
  uint32_t version;
  uint32_t recordSize;       // DS_RECORD_SIZE
  uint32_t capacity;         // DS_CAPACITY
  uint32_t headerAreaSize;   // DS_HEADER_AREA_SIZE
  uint32_t slotSize;         // kSlotBytes
  std::atomic<int32_t> rate; // Hz, as the stream was opened for writing; 0 when unknown
  // Records claimed by writers so far (the next record's number). Record n is complete once its
  // slot's sequence says so; this count may include a record that is still being copied in.
  alignas(64) std::atomic<uint64_t> writeSeq;
  // One past the number of the last record whose writer took its slot over from a writer that
  // seemed to have died mid-copy; 0 when that never happened.
  alignas(64) std::atomic<uint64_t> takenOver;
};

// One ring slot. The sequence number works as a seqlock per slot: 2n+1 while record n is being
// copied in, 2n+2 once it is complete, 0 before the slot was ever written.
struct alignas(64) Slot {
  std::atomic<uint64_t> seq;
  std::atomic<uint32_t> len; // bytes of the record, 1..DS_RECORD_SIZE
  uint32_t unused;
  // The record, always DS_RECORD_SIZE bytes of room, in cache lines of its own: a reader waiting
  // for the record polls the sequence without pulling the lines the writer is filling.
  alignas(64) uint64_t words[kRecordWords];
};

inline constexpr std::size_t kPage = 4096;
inline constexpr std::size_t kHeaderAreaOffset = kPage;
inline constexpr std::size_t kRingOffset = kHeaderAreaOffset + DS_HEADER_AREA_SIZE + kPage;
inline constexpr std::size_t kSlotBytes = sizeof(Slot);
inline constexpr std::size_t kFileBytes = kRingOffset + DS_CAPACITY * kSlotBytes;

static_assert(sizeof(FileHeader) <= kPage);
static_assert(kSlotBytes == 2816);
static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "atomics in shared memory must be lock-free to be address-free");

// A view of one mapped bus file; it owns nothing.
struct Ring {
  FileHeader *header = nullptr;
  char *area = nullptr;
  Slot *slots = nullptr;

  static Ring over(void *base);
  Slot &slotOf(uint64_t n) const { return slots[n & (DS_CAPACITY - 1)]; }
  uint64_t written() const { return header->writeSeq.load(std::memory_order_acquire); }

  // Appends LEN bytes (1..DS_RECORD_SIZE, checked by the caller) and returns the new record count.
  uint64_t write(const void *rec, uint32_t len) const;

  // The oldest record still held when WRITTEN records were written.
  static uint64_t oldestHeld(uint64_t written) {
    return written > DS_CAPACITY ? written - DS_CAPACITY : 0;
  }
};

// How a reader takes the record at its position.
enum class Take { Copy, Peek, InPlace };

// A reader's own place in a stream; process-local.
struct Cursor {
  uint64_t pos = 0;     // the next record number it reads
  uint64_t skipped = 0; // records a lapping writer took from it before it read them
  uint64_t seen = 0;    // the write count as it last looked at it (only to guide prefetching)
};

// Reads the record at AT.pos into OUT (Copy, Peek: DS_RECORD_SIZE bytes of room) or points
// *INPLACE at it (InPlace). A position that the writer has lapped moves to the oldest record still
// held, and the records passed over count as skipped; Copy and InPlace then step past the record
// taken. Result: the record's length, 0 when no complete record is waiting.
uint32_t take(const Ring &ring, Cursor &at, Take how, void *out, void **inPlace);

// Unread records at POS, at most DS_CAPACITY.
uint32_t pending(const Ring &ring, uint64_t pos);

// The record number a reader at POS will read next (after a lap: the oldest held).
uint64_t effectivePos(const Ring &ring, uint64_t pos);

} // namespace lumenflow
