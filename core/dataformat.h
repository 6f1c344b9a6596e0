// The stream record, the unit in which one sample of one stream travels through the whole system,
// and its companion types. Records are plain data copied as bytes: the stored and wire forms are
// the little-endian layout of the record itself, so the layout below is fixed by static_asserts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dataformat {

inline constexpr int32_t MAXITEMS = 641;
inline constexpr std::size_t kHeadBytes = 128;         // the eight head fields before BUF
inline constexpr std::size_t kFieldBytes = 2692;       // all fields, BUF with its 641 values
inline constexpr std::size_t kWholeRecordBytes = 2696; // what whole-record writers hand the bus

struct TDataArray {
  int32_t TIMESTAMPDEST;  // ms of the bus clock of the computer holding the record
  int32_t TIMECORRECTION; // sender's bus clock when the record left as a datagram
  int32_t USERDATA[6];
  int32_t MASKIS24[20]; // bit c of the mask: channel c is an electrode channel
  int32_t NMAXITEMS;
  int32_t ITEMSIZE;
  int32_t NITEMS; // values in BUF, event code included; 0..641 in every valid record
  int32_t TIMESTAMPORIG;
  int32_t BUF[MAXITEMS]; // BUF[0] the event code, then the channel values
  int32_t spare;         // the word after the fields that completes a whole record; no data

  // Sets the head fields a writer relies on; USERDATA, MASKIS24 and BUF stay as they are.
  void INIT();
  // Makes this record a copy of C. Returns false, copying nothing, when C's NITEMS lies outside
  // 0..641, so that nothing is ever copied outside BUF.
  bool INITCOPY(const TDataArray &C);
};

static_assert(offsetof(TDataArray, TIMESTAMPDEST) == 0);
static_assert(offsetof(TDataArray, TIMECORRECTION) == 4);
static_assert(offsetof(TDataArray, USERDATA) == 8);
static_assert(offsetof(TDataArray, MASKIS24) == 32);
static_assert(offsetof(TDataArray, NMAXITEMS) == 112);
static_assert(offsetof(TDataArray, ITEMSIZE) == 116);
static_assert(offsetof(TDataArray, NITEMS) == 120);
static_assert(offsetof(TDataArray, TIMESTAMPORIG) == 124);
static_assert(offsetof(TDataArray, BUF) == kHeadBytes);
static_assert(offsetof(TDataArray, spare) == kFieldBytes);
static_assert(sizeof(TDataArray) == kWholeRecordBytes);

using PDataArray = TDataArray *;

// True when N is a valid value count of a record.
constexpr bool validItems(int32_t n) { return n >= 0 && n <= MAXITEMS; }

// Length of the stored image of a record with N values (128 + 4 N), or 0 when N is not a valid
// count: callers never copy or send anything for such a record.
constexpr std::size_t storedImageBytes(int32_t n) {
  return validItems(n) ? kHeadBytes + 4 * static_cast<std::size_t>(n) : 0;
}

// Channel C (its value in BUF[C+1]) is an electrode channel.
bool isElectrode(const TDataArray &rec, int channel);

// Companion types: part of the record's vocabulary; neither program uses them.
struct TReserved {
  int32_t TIMESTAMPDEST;
  int32_t TIMECORRECTION;
  int32_t USERDATA[6];
  int32_t MASKIS24[20];
};

struct TDataSample {
  int32_t NITEMS = 0;
  int32_t TIMESTAMPORIG = 0;
  std::vector<int32_t> BUF;
};

struct TDataStream {
  TReserved RESERVED{};
  int32_t NMAXITEMS = 0;
  int32_t ITEMSIZE = 0;
  TDataSample DATASAMPLE;
};

struct TLumenflow {
  int32_t NSTREAMS = 0;
  TDataStream FIRSTSTREAM;
  std::vector<TDataStream> DATASTREAM;
};

struct TDataPack {
  int32_t N;
  char BUF[65537];
};

using TParLabel = std::array<char, 6>;
using PParLabel = TParLabel *;
using TArrayDA = std::array<TDataArray, 1000>; // indices 1..1000 of the original are 0..999 here
using PArrayDA = TArrayDA *;
using LFHANDLE = void *; // an opaque bus handle
using PHANDLE = LFHANDLE *;

void COPYLABEL(TParLabel &dest, const TParLabel &src);
void INITDSAMPLE(TDataSample &DS, int32_t ITEMS);
void INITCOPYDSAMPLE(TDataSample &DS, const TDataSample &C);
void INITDSTREAM(TDataStream &DS, int32_t ITEMS);
void INITCOPYDSTREAM(TDataStream &DS, const TDataStream &C);
void INITLFLOW(TLumenflow &LF, const TDataStream &C);
void ADDLFSTREAM(TLumenflow &LF, const TDataStream &C);

} // namespace dataformat
