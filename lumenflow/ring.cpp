#include "lumenflow/ring.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
#define LUMENFLOW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMENFLOW_TSAN 1
#endif
#endif

namespace lumenflow {

namespace {

#ifndef LUMENFLOW_TSAN
// The C library's memcpy chooses its moves by size and processor at run time; with the record's
// bound in sight the compiler would inline a string move instead, much slower for a whole record.
// Hiding the length from the optimiser keeps the call.
void libraryCopy(void *to, const void *from, std::size_t n) {
  asm("" : "+r"(n));
  std::memcpy(to, from, n);
}
#endif

// Record bytes in a slot race with a lapping writer by design (the sequence check throws such a
// copy away). Under ThreadSanitizer they are copied as relaxed atomic words, so that the race is
// one the model allows; otherwise by the C library's memcpy.
void copyIn(Slot &slot, const void *src, uint32_t len) {
#ifdef LUMENFLOW_TSAN
  const auto *from = static_cast<const unsigned char *>(src);
  for (uint32_t at = 0; at < len; at += 8) {
    uint64_t w = 0;
    std::memcpy(&w, from + at, std::min<uint32_t>(8, len - at));
    std::atomic_ref<uint64_t>(slot.words[at / 8]).store(w, std::memory_order_relaxed);
  }
#else
  libraryCopy(slot.words, src, std::min<uint32_t>(len, DS_RECORD_SIZE));
#endif
}

void copyOut(void *dst, Slot &slot, uint32_t len) {
#ifdef LUMENFLOW_TSAN
  auto *to = static_cast<unsigned char *>(dst);
  for (uint32_t at = 0; at < len; at += 8) {
    const uint64_t w =
        std::atomic_ref<uint64_t>(slot.words[at / 8]).load(std::memory_order_relaxed);
    std::memcpy(to + at, &w, std::min<uint32_t>(8, len - at));
  }
#else
  libraryCopy(dst, slot.words, len);
#endif
}

// A reader that has caught up with the write count it saw last looks at it again only every this
// many records, so that a reader at the end of the stream rarely pulls the writer's line away.
constexpr uint64_t kLookEvery = 64;
// What a reader loads ahead at most: the start of a long record, where the processor's own
// prefetching takes over; more only competes with the copy the caller is waiting for.
constexpr uint32_t kAheadBytes = 512;

// Starts loading LEN bytes from ADDR, for writing when WRITE.
template <bool write> void prefetchBytes(const void *addr, uint32_t len) {
  for (uint32_t b = 0; b < len; b += 64)
    __builtin_prefetch(static_cast<const char *>(addr) + b, write ? 1 : 0);
}

// Records whose pages a reader that is behind looks up in one go. Slots are smaller than a page
// and a record lies in a new page almost every time: one page looked up per record stalls the
// reader on each lookup in turn, while a few at once are looked up side by side.
constexpr uint64_t kBurst = 4;

// Touches the sequence line of records [FROM, TO), so that their pages are looked up together.
void prefetchPages(const Ring &ring, uint64_t from, uint64_t to) {
  for (uint64_t n = from; n < to; ++n)
    __builtin_prefetch(&ring.slotOf(n).seq);
}

// Starts loading the record after the one AT takes next, when it was written a while ago (the
// reader is behind): such a record lies in a slot that is rarely still cached, and callers such as
// the hub merge peek at the next record right after each read, so one ahead would come too late.
// LEN, the length of the record just taken, guesses its length. A reader at the end of the stream
// leaves the slots alone, so the writer need not take them back.
void prefetchAhead(const Ring &ring, Cursor &at, uint32_t len) {
  if (at.pos >= at.seen && at.pos % kLookEvery == 0)
    at.seen = ring.written();
  if (at.pos + 2 >= at.seen)
    return;
  const Slot &slot = ring.slotOf(at.pos + 1);
  __builtin_prefetch(&slot.seq);
  prefetchBytes<false>(slot.words, std::min(len, kAheadBytes));
  if (at.pos % kBurst == 0)
    prefetchPages(ring, at.pos + 2, std::min(at.pos + 2 + kBurst, at.seen));
}

uint64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// How long a writer waits for another writer that is still copying an older record into the same
// slot before it takes the slot over: by then that writer has most likely died mid-copy. (One that
// was only stalled that long, a whole lap behind, may spoil the slot's next record; only streams
// with two writers can meet this at all.)
constexpr uint64_t kTakeOverNs = 100'000'000;
// The wait once a slot was taken over within the last lap: a writer that died, or a file left
// with many slots marked mid-copy, then costs one full wait instead of one per slot, and a
// writer still copying on another processor gets the moment it needs to finish.
constexpr uint64_t kBriefNs = 50'000;

uint64_t patience(const FileHeader &h, uint64_t n) {
  const uint64_t last = h.takenOver.load(std::memory_order_relaxed);
  return last != 0 && n < last + DS_CAPACITY ? kBriefNs : kTakeOverNs;
}

// Makes SLOT busy with record N for this writer. False when a later record already holds the slot
// (another writer lapped this one), so record N is dropped.
bool claim(FileHeader &h, Slot &slot, uint64_t n) {
  const uint64_t busy = 2 * n + 1;
  // Mostly the slot holds the record of a lap ago: try that first, so that taking the slot's line
  // from a reader's cache costs one transfer, not a read and then another for the write.
  uint64_t s = n >= DS_CAPACITY ? 2 * (n - DS_CAPACITY) + 2 : 0;
  if (slot.seq.compare_exchange_strong(s, busy, std::memory_order_relaxed))
    return true;
  uint64_t waitingSince = 0;
  bool waitedOut = false;
  for (;;) {
    if (s >= busy)
      return false;
    if ((s & 1) != 0 && !waitedOut) {
      const uint64_t now = nowNs();
      if (waitingSince == 0)
        waitingSince = now;
      waitedOut = now - waitingSince >= patience(h, n);
      if (!waitedOut) {
        sched_yield();
        s = slot.seq.load(std::memory_order_relaxed);
        continue;
      }
    }
    if (slot.seq.compare_exchange_weak(s, busy, std::memory_order_relaxed)) {
      if (waitedOut)
        h.takenOver.store(n + 1, std::memory_order_relaxed);
      return true;
    }
  }
}

} // namespace

Ring Ring::over(void *base) {
  auto *bytes = static_cast<char *>(base);
  Ring r;
  r.header = reinterpret_cast<FileHeader *>(bytes);
  r.area = bytes + kHeaderAreaOffset;
  r.slots = reinterpret_cast<Slot *>(bytes + kRingOffset);
  return r;
}

uint64_t Ring::write(const void *rec, uint32_t len) const {
  // Several writers of one stream each get their own record numbers, and readers take records in
  // the order of these numbers.
  const uint64_t n = header->writeSeq.fetch_add(1, std::memory_order_acq_rel);
  Slot &slot = slotOf(n);
  // The slot was last written a lap ago: its lines come in while the claim waits for the first.
  prefetchBytes<true>(slot.words, len);
  if (!claim(*header, slot, n))
    return n + 1;
  // Seqlock writer: the odd sequence is visible before any byte of the record changes.
  std::atomic_thread_fence(std::memory_order_release);
  slot.len.store(len, std::memory_order_relaxed);
  copyIn(slot, rec, len);
  slot.seq.store(2 * n + 2, std::memory_order_release);
  // And the next record's lines come in before the next call, mostly of the same length. Not its
  // sequence line: a reader at the end of the stream is polling that one.
  prefetchBytes<true>(slotOf(n + 1).words, len);
  return n + 1;
}

uint32_t take(const Ring &ring, Cursor &at, Take how, void *out, void **inPlace) {
  uint64_t &pos = at.pos;
  // The slot's own sequence tells whether it holds record POS, so a reader that keeps up never
  // touches the write count (and never pulls its cache line away from the writer). Every pass
  // either returns or moves POS on, so a file whose counters make no sense ends the loop after at
  // most a lap and a bit.
  for (int attempts = 0; attempts < 2 * DS_CAPACITY + 16; ++attempts) {
    Slot &slot = ring.slotOf(pos);
    const uint64_t complete = 2 * pos + 2;
    const uint64_t s = slot.seq.load(std::memory_order_acquire);
    if (s < complete)
      return 0; // not written yet, or still being copied in
    const uint32_t len =
        std::min<uint32_t>(slot.len.load(std::memory_order_relaxed), DS_RECORD_SIZE);
    if (s > complete || len == 0) {
      // Overwritten by a later record: the writer lapped this reader. (Or a slot without a
      // record, which only a damaged file has.) Go on with the oldest record still held.
      const uint64_t oldest = std::max(pos + 1, Ring::oldestHeld(ring.written()));
      at.skipped += oldest - pos;
      pos = oldest;
      continue;
    }
    if (how == Take::InPlace) {
      *inPlace = slot.words;
    } else {
      copyOut(out, slot, len);
      // Seqlock reader: the copy counts only if the slot still holds the same record after it.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.seq.load(std::memory_order_relaxed) != complete)
        continue;
    }
    if (how != Take::Peek) {
      ++pos;
      prefetchAhead(ring, at, len);
    }
    return len;
  }
  return 0;
}

uint32_t pending(const Ring &ring, uint64_t pos) {
  const uint64_t w = ring.written();
  if (pos >= w)
    return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(w - pos, DS_CAPACITY));
}

uint64_t effectivePos(const Ring &ring, uint64_t pos) {
  return std::max(pos, Ring::oldestHeld(ring.written()));
}

} // namespace lumenflow
