/* The stream bus: a cross-process shared-memory ring of stream records per stream.
 *
 * A stream is named by a path; its buffer file is that path followed by ".#". One writer appends
 * records (at most DS_RECORD_SIZE bytes each); every read handle has its own position and sees
 * every record once, in write order, also records written by other processes. Positions are
 * reported modulo DS_CAPACITY. The header area of a stream (DS_HEADER_AREA_SIZE bytes) holds a
 * zero-terminated XML text that is read and written in place.
 *
 * Handles are opaque. A null or unknown handle makes every function return 0 or do nothing.
 * Read handles are a per-process resource of DS_MAX_READERS; write handles from ds_WrHandle belong
 * to their read handle and end with it. Nothing here throws. */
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
  DS_MAX_READERS = 64         /* read handles one process can hold at once */
};

/* Opens (creating when needed) the stream NAME for writing. RESERVED is ignored; RATE in Hz is
 * stored with the stream. A new stream's header area holds a minimal header naming the rate and
 * the stream. Null when the buffer file cannot be made or is not a bus file. */
LUMEN_FLOW_API void *ds_OpenWrite(const char *name, int32_t reserved, int32_t rate);
LUMEN_FLOW_API void ds_CloseWrite(void *wh);
/* The stream's header area, DS_HEADER_AREA_SIZE bytes, writable in place. */
LUMEN_FLOW_API char *ds_GetXMLPtr(void *wh);
/* Appends LEN bytes (1 to DS_RECORD_SIZE) from REC; any other length writes nothing.
 * Result: the writer's position after the write, modulo DS_CAPACITY. */
LUMEN_FLOW_API uint32_t ds_Write(void *wh, const void *rec, int32_t len);
/* Milliseconds of CLOCK_MONOTONIC, cut to 32 bits. */
LUMEN_FLOW_API uint32_t ds_TimestampMs(void);

/* Opens a read handle on NAME, creating the stream (rate 0) when it has no buffer file. The new
 * reader starts at the current end of the stream. Null when no read handle is free, the buffer file
 * is not a bus file, or it cannot be made. */
LUMEN_FLOW_API void *ds_OpenRead(const char *name);
LUMEN_FLOW_API void ds_CloseRead(void *rh);
/* Copies the next record into REC (which must hold DS_RECORD_SIZE bytes) and consumes it. Only the
 * bytes that were written are copied. Result: the record's length, 0 when none is waiting. */
LUMEN_FLOW_API uint32_t ds_Read(void *rh, void *rec);
/* As ds_Read, without consuming the record. */
LUMEN_FLOW_API uint32_t ds_Peek(void *rh, void *rec);
/* Points *PDA at the next record inside the bus and consumes it. The record stays valid and
 * writable in place until the next call on this handle; what is written to it is seen by every
 * later reader of that record. Result: the record's length, 0 when none is waiting. */
LUMEN_FLOW_API uint32_t ds_ReadPtr(void *rh, void **pda);
/* Records written and not yet read by this handle (at most DS_CAPACITY). */
LUMEN_FLOW_API uint32_t ds_NodesToRead(void *rh);
/* The writer's position, modulo DS_CAPACITY. */
LUMEN_FLOW_API uint32_t ds_WritePos(void *wh);
/* The write handle of the stream of RH; it ends with RH. */
LUMEN_FLOW_API void *ds_WrHandle(void *rh);
/* The reader's position: the next record it will read, modulo DS_CAPACITY. */
LUMEN_FLOW_API uint32_t ds_HeadPos(void *rh);
/* The end of the stream as seen by the reader: where the next record will be written, modulo
 * DS_CAPACITY. */
LUMEN_FLOW_API uint32_t ds_TailPos(void *rh);

#ifdef __cplusplus
}
#endif

#endif
