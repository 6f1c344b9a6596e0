// The functions of the bus over fixed handle tables. A handle is the address of a table
// entry, so a call checks it by address arithmetic and never dereferences a pointer it did not
// hand out itself.
#include "lumenflow/lumen_flow.h"

#include "lumenflow/busfile.h"

#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

using lumenflow::BusFile;
using lumenflow::Ring;
using lumenflow::Take;

enum Kind : uint8_t {
  kFree = 0,
  kReader,     // from ds_OpenRead
  kWriter,     // from ds_OpenWrite; closed by ds_CloseWrite
  kReaderSide, // from ds_WrHandle; ends with its read handle
};

constexpr int kMaxWriters = 64; // write handles from ds_OpenWrite per process

// A cache line each, so that readers on distinct threads never share one.
struct alignas(64) Entry {
  // Set under gTables last when an entry opens, and first when it closes; the other calls only
  // load it, so calls on distinct handles from distinct threads need no lock.
  std::atomic<uint8_t> kind{kFree};
  BusFile file;             // owned by kReader and kWriter entries
  Ring ring;                // the mapping this handle works on
  lumenflow::Cursor cursor; // kReader: where this handle reads
  bool writes = false;      // kReaderSide: has written, and so holds the writers' lock
};

// [0, 64) read handles, [64, 128) their write sides, [128, 192) write handles.
constexpr int kReaderBase = 0;
constexpr int kSideBase = DS_MAX_READERS;
constexpr int kWriterBase = 2 * DS_MAX_READERS;
constexpr int kEntries = kWriterBase + kMaxWriters;

constinit Entry gEntries[kEntries];
constinit std::mutex gTables; // serialises open and close

// The entry that H points to when it is one of ours of one of the kinds KINDS (a bit set), else
// null.
Entry *entryOf(void *h, unsigned kinds) {
  const auto p = reinterpret_cast<uintptr_t>(h);
  const auto base = reinterpret_cast<uintptr_t>(&gEntries[0]);
  if (p < base || p >= base + sizeof gEntries || (p - base) % sizeof(Entry) != 0)
    return nullptr;
  Entry &e = gEntries[(p - base) / sizeof(Entry)];
  const uint8_t k = e.kind.load(std::memory_order_acquire);
  return k != kFree && (kinds & (1u << k)) != 0 ? &e : nullptr;
}

constexpr unsigned kReadHandles = 1u << kReader;
constexpr unsigned kWriteHandles = (1u << kWriter) | (1u << kReaderSide);

Entry *readerOf(void *h) { return entryOf(h, kReadHandles); }
Entry *writerOf(void *h) { return entryOf(h, kWriteHandles); }

// A free entry in [FROM, FROM + COUNT), or null. Called under gTables.
Entry *freeEntry(int from, int count) {
  for (int i = from; i < from + count; ++i)
    if (gEntries[i].kind.load(std::memory_order_relaxed) == kFree)
      return &gEntries[i];
  return nullptr;
}

// Fills E and opens it for calls. FILE is what E owns (closed for a write side).
void publish(Entry &e, Kind kind, const BusFile &file, const Ring &ring, uint64_t pos) {
  e.file = file;
  e.ring = ring;
  e.cursor = lumenflow::Cursor{pos, 0};
  e.writes = false;
  e.kind.store(kind, std::memory_order_release);
}

void retire(Entry &e) {
  e.kind.store(kFree, std::memory_order_release);
  lumenflow::closeBusFile(e.file);
  e.ring = Ring{};
}

// Opens the stream NAME into a free entry of [FROM, FROM + COUNT): a read handle for the reader
// range, starting at the current end of the stream, else a write handle. Null when no entry is
// free or the buffer file cannot be opened or made. Called under gTables.
Entry *openInto(int from, int count, const char *name, int32_t rate, bool setRate) {
  Entry *e = freeEntry(from, count);
  if (!e)
    return nullptr;
  BusFile f = lumenflow::openBusFile(name, lumenflow::IfMissing::Create, rate, setRate);
  if (!f.isOpen())
    return nullptr;
  const bool reader = from == kReaderBase;
  if (!reader && !lumenflow::lockAsWriter(f.fd)) {
    lumenflow::closeBusFile(f);
    return nullptr;
  }
  publish(*e, reader ? kReader : kWriter, f, f.ring(), reader ? f.ring().written() : 0);
  return e;
}

uint32_t positionOf(uint64_t n) { return static_cast<uint32_t>(n & (DS_CAPACITY - 1)); }

// A write side becomes a writer with its first record: from then on it holds the writers' lock,
// on its read handle's file, until that closes. False when the lock cannot be taken.
bool markWriter(Entry &e) {
  if (e.writes || e.kind.load(std::memory_order_relaxed) != kReaderSide)
    return true;
  e.writes = lumenflow::lockAsWriter(gEntries[(&e - gEntries) - kSideBase].file.fd);
  return e.writes;
}

uint32_t readInto(void *rh, Take how, void *out, void **inPlace) {
  Entry *e = readerOf(rh);
  if (!e || (how == Take::InPlace ? inPlace == nullptr : out == nullptr))
    return 0;
  return lumenflow::take(e->ring, e->cursor, how, out, inPlace);
}

} // namespace

extern "C" {

void *ds_OpenWrite(const char *name, int32_t /*reserved*/, int32_t rate) {
  try {
    std::lock_guard lock(gTables);
    return openInto(kWriterBase, kMaxWriters, name, rate, true);
  } catch (...) {
    return nullptr;
  }
}

void ds_CloseWrite(void *wh) {
  try {
    std::lock_guard lock(gTables);
    if (Entry *e = entryOf(wh, 1u << kWriter))
      retire(*e);
  } catch (...) {
  }
}

char *ds_GetXMLPtr(void *wh) {
  Entry *e = writerOf(wh);
  return e ? e->ring.area : nullptr;
}

uint32_t ds_Write(void *wh, const void *rec, int32_t len) {
  Entry *e = writerOf(wh);
  if (!e)
    return 0;
  if (!rec || len < 1 || len > DS_RECORD_SIZE || !markWriter(*e))
    return positionOf(e->ring.written());
  return positionOf(e->ring.write(rec, static_cast<uint32_t>(len)));
}

uint32_t ds_TimestampMs(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void *ds_OpenRead(const char *name) {
  try {
    std::lock_guard lock(gTables);
    Entry *e = openInto(kReaderBase, DS_MAX_READERS, name, 0, false);
    if (e) {
      // Its write side works on the same mapping and shares nothing else.
      Entry &side = gEntries[kSideBase + (e - gEntries)];
      publish(side, kReaderSide, BusFile{}, e->ring, 0);
    }
    return e;
  } catch (...) {
    return nullptr;
  }
}

void ds_CloseRead(void *rh) {
  try {
    std::lock_guard lock(gTables);
    if (Entry *e = readerOf(rh)) {
      retire(gEntries[kSideBase + (e - gEntries)]);
      retire(*e);
    }
  } catch (...) {
  }
}

uint32_t ds_Read(void *rh, void *rec) { return readInto(rh, Take::Copy, rec, nullptr); }

uint32_t ds_Peek(void *rh, void *rec) { return readInto(rh, Take::Peek, rec, nullptr); }

uint32_t ds_ReadPtr(void *rh, void **pda) { return readInto(rh, Take::InPlace, nullptr, pda); }

uint32_t ds_NodesToRead(void *rh) {
  Entry *e = readerOf(rh);
  return e ? lumenflow::pending(e->ring, e->cursor.pos) : 0;
}

uint32_t ds_WritePos(void *wh) {
  Entry *e = writerOf(wh);
  return e ? positionOf(e->ring.written()) : 0;
}

void *ds_WrHandle(void *rh) {
  Entry *e = readerOf(rh);
  return e ? &gEntries[kSideBase + (e - gEntries)] : nullptr;
}

uint32_t ds_HeadPos(void *rh) {
  Entry *e = readerOf(rh);
  return e ? positionOf(lumenflow::effectivePos(e->ring, e->cursor.pos)) : 0;
}

uint32_t ds_TailPos(void *rh) {
  Entry *e = readerOf(rh);
  return e ? positionOf(e->ring.written()) : 0;
}

uint32_t ds_Skipped(void *rh) {
  Entry *e = readerOf(rh);
  return e ? static_cast<uint32_t>(e->cursor.skipped) : 0;
}

} // extern "C"
