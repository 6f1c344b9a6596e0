/* The stream bus: a cross-process shared-memory ring of stream records per stream.
 *
 * A stream is named by a path; its buffer file is that path followed by ".#", mapped shared by
 * every process that has the stream open, each of which holds a shared flock on it (so a sweep can
 * tell a left-over file by a non-blocking exclusive lock). One writer appends records (1 to
 * DS_RECORD_SIZE bytes each); every read handle has its own position and sees every record once,
 * in write order, also records written by other processes. A reader that the writer has lapped
 * goes on with the oldest record still held; no reader ever gets a torn record. Positions are
 * reported modulo DS_CAPACITY. The header area of a stream (DS_HEADER_AREA_SIZE bytes) holds a
 * zero-terminated XML text that is read and written in place; a zero page follows it, so a reader
 * that runs past an unterminated area stops there.
 *
 * Buffer files are opened without following symbolic links; anything but a regular bus file of
 * this layout, owned by the effective user and writable by nobody else (no group or other write
 * bit), is refused (the open returns null and the file is left alone). New files are made 0644
 * less the umask, so they always pass. A new file is built whole under a temporary name and then
 * linked to its name, so two programs creating one stream at once both end up on the same file.
 *
 * Every process of that same user can still harm a reader: truncating a mapped buffer file kills
 * each process that has it open with SIGBUS at its next call, and scribbling in it yields wrong
 * records, positions or header text, though never a read or write out of bounds of the mapping or
 * of the caller's record.
 *
 * Every writer holds a lock of its own on the buffer file that readers never take: a write
 * handle from ds_OpenWrite from its open, a write side from ds_WrHandle from its first ds_Write,
 * each until it is closed (or its process ends). It is an open file description lock
 * (F_OFD_SETLK) for reading on the byte DS_WRITER_LOCK_BYTE, so a test for a write lock on that
 * byte (F_OFD_GETLK) tells whether a stream has a live writer, and many writers may hold it.
 *
 * Handles are opaque addresses in fixed per-process tables: DS_MAX_READERS read handles and as many
 * write handles from ds_OpenWrite. A null handle, a closed one, one of the wrong kind or any other
 * pointer makes every function return 0 (or null) or do nothing; a closed handle's address may
 * come back from a later open. Distinct handles may be used from distinct threads at once; one
 * handle by one thread at a time. Nothing here throws. */
#ifndef LUMEN_FLOW_H
#define LUMEN_FLOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LUMEN_FLOW_API __attribute__((visibility("default")))
#else
#define LUMEN_FLOW_API
#endif

enum {
  DS_RECORD_SIZE = 2696,      /* the largest record, a whole stream record, in bytes */
  DS_CAPACITY = 4096,         /* records held per stream; positions run modulo this */
  DS_HEADER_AREA_SIZE = 4096, /* bytes of the header area, the zero byte included */
  DS_MAX_READERS = 64,        /* read handles one process can hold at once */
  DS_WRITER_LOCK_BYTE = 0     /* the byte of a buffer file that its writers hold locked */
};

/* Opens (creating when needed) the stream NAME for writing. RESERVED is ignored; RATE in Hz is
 * stored with the stream (a new stream stores 0 for a negative rate; an existing one takes RATE
 * only when it is above 0). A new stream's header area holds a minimal header: a root element
 * "lumenflow" with "sampling_rate" and an element "stream" whose "name" is the file name of NAME,
 * e.g. <lumenflow sampling_rate="500"><stream name="eeg"/></lumenflow>. An existing stream keeps
 * its records and its header area. Null when no write handle is free, NAME has no file name, its
 * directory does not exist, or the buffer file cannot be made or is not a bus file. */
LUMEN_FLOW_API void *ds_OpenWrite(const char *name, int32_t reserved, int32_t rate);
/* Closes a write handle from ds_OpenWrite; one from ds_WrHandle is left alone (it ends with its
 * read handle). */
LUMEN_FLOW_API void ds_CloseWrite(void *wh);
/* The stream's header area, DS_HEADER_AREA_SIZE bytes, writable in place and shared by every
 * process that has the stream open. */
LUMEN_FLOW_API char *ds_GetXMLPtr(void *wh);
/* Appends LEN bytes (1 to DS_RECORD_SIZE) from REC; any other length, or a null REC, writes
 * nothing. Result: the writer's position after the call (the stream's record count modulo
 * DS_CAPACITY), unchanged when nothing was written. Several write handles of one stream (in one
 * process or several) may write at once; their records interleave and none is torn. */
LUMEN_FLOW_API uint32_t ds_Write(void *wh, const void *rec, int32_t len);
/* Milliseconds of CLOCK_MONOTONIC, cut to 32 bits. */
LUMEN_FLOW_API uint32_t ds_TimestampMs(void);

/* Opens a read handle on NAME, creating the stream (rate 0) when it has no buffer file. The new
 * reader starts at the current end of the stream. Null when no read handle is free
 * (DS_MAX_READERS per process), the buffer file is not a bus file, or it cannot be made. */
LUMEN_FLOW_API void *ds_OpenRead(const char *name);
LUMEN_FLOW_API void ds_CloseRead(void *rh);
/* Copies the next record into REC (which must hold DS_RECORD_SIZE bytes) and consumes it. Only the
 * bytes that were written are copied (after a copy that a lapping writer spoiled and that was
 * taken again, bytes past the result may have changed too). Result: the record's length, 0 when
 * none is waiting or REC is null. */
LUMEN_FLOW_API uint32_t ds_Read(void *rh, void *rec);
/* As ds_Read, without consuming the record (a lapped reader still moves on to the oldest record
 * held). */
LUMEN_FLOW_API uint32_t ds_Peek(void *rh, void *rec);
/* Points *PDA at the next record inside the bus and consumes it. The record (always
 * DS_RECORD_SIZE bytes of room) stays valid and writable in place until the next call on this
 * handle; what is written to it is seen by every later reader of that record. Only a writer that
 * laps this reader meanwhile (DS_CAPACITY records on) overwrites it. Result: the record's length,
 * 0 when none is waiting or PDA is null. */
LUMEN_FLOW_API uint32_t ds_ReadPtr(void *rh, void **pda);
/* Records written and not yet read by this handle (at most DS_CAPACITY); it may count a record that
 * another writer is still copying in. */
LUMEN_FLOW_API uint32_t ds_NodesToRead(void *rh);
/* The writer's position, modulo DS_CAPACITY. */
LUMEN_FLOW_API uint32_t ds_WritePos(void *wh);
/* The write handle of the stream of RH, the same one at every call; it ends with RH. */
LUMEN_FLOW_API void *ds_WrHandle(void *rh);
/* The reader's position: the next record it will read (after a lap, the oldest held), modulo
 * DS_CAPACITY. */
LUMEN_FLOW_API uint32_t ds_HeadPos(void *rh);
/* The end of the stream as seen by the reader: where the next record will be written, modulo
 * DS_CAPACITY. */
LUMEN_FLOW_API uint32_t ds_TailPos(void *rh);
/* Records this read handle never got because the writer lapped it, counted since the handle was
 * opened (wrapping at 2^32); 0 for anything but a live read handle. */
LUMEN_FLOW_API uint32_t ds_Skipped(void *rh);

#ifdef __cplusplus
}
#endif

#endif
