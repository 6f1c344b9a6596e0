// The BDF writer of the recorder: the file header (EDF_hdr), the 24-bit data-record builder with
// its replay into the monitoring stream (EDF_ADinfo), and the three file routines the window calls
// (INITBDFFILE, ADDBDFSAMPLEX, CLOSEBDFFILE) over the module's one open file.
//
// A BDF file is the 24-bit variant of EDF: a header of 256 x (N + 1) ASCII bytes (the first byte
// is 255), then data records of N blocks of S samples, each sample three bytes of two's complement,
// least significant first. The recorder writes N - 2 data signals (microvolts), a timestamp signal
// and an event-code signal, S = 256 samples per record. Everything here runs on the recorder's
// user-interface thread; nothing is locked.
#pragma once

#include "core/dataformat.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace bdf {

// Widths of the per-signal header fields, in characters.
inline constexpr int32_t SIZELABELS = 16;
inline constexpr int32_t SIZETYPE = 80;
inline constexpr int32_t SIZEPHYSDIM = 8;
inline constexpr int32_t SIZEPHYSMIN = 8;
inline constexpr int32_t SIZEPHYSMAX = 8;
inline constexpr int32_t SIZEDIGMIN = 8;
inline constexpr int32_t SIZEDIGMAX = 8;
inline constexpr int32_t SIZEPREFILTER = 80;
inline constexpr int32_t SIZESAMPLESINREC = 8;
inline constexpr int32_t SIZERESERVED = 32;

// Start of the label block in the signal header; the other blocks follow all N labels.
inline constexpr int32_t OFFSLABELS = 0;
// Start of each block in the signal header of N signals (file offset = 256 + this).
int32_t OFFSTYPE(int32_t N);
int32_t OFFSPHYSDIM(int32_t N);
int32_t OFFSPHYSMIN(int32_t N);
int32_t OFFSPHYSMAX(int32_t N);
int32_t OFFSDIGMIN(int32_t N);
int32_t OFFSDIGMAX(int32_t N);
int32_t OFFSPREFILTER(int32_t N);
int32_t OFFSSAMPLESINREC(int32_t N);
int32_t OFFSRESERVED(int32_t N);

// A data signal spans +-262143 uV over the digital range +-8388607 (about 1/32 uV per unit).
inline constexpr int32_t PHYSMAXBIOSEMI = 262143;
inline constexpr int32_t DIGMAX = 8388607;
inline constexpr int32_t MAX24 = 8388607;
inline constexpr int32_t MIN24 = -8388608;

// Signal counts a file can have: a timestamp and an event-code signal at least, and no more values
// than a stream record holds (a replayed sample carries all N of them).
inline constexpr int32_t kMinSignals = 2;
inline constexpr int32_t kMaxSignals = dataformat::MAXITEMS;

// The header of a BDF file for N signals, built whole in memory by the constructor. The fields
// CHVER to CHCHANNUMBER lie back to back: their 256 characters are the fixed header as it goes to
// the file. Fields are filled with spaces and never zero-terminated.
class EDF_hdr {
public:
  // CREATE: N signals (2 to 641), RATE in Hz (positive), SAMPLESINREC samples per data record
  // (positive) of every signal; signals 0 to N - 3 are microvolt signals. The start date and time
  // are the local time now. Throws std::invalid_argument for arguments outside those ranges.
  EDF_hdr(int32_t N, double RATE, int32_t SAMPLESINREC);
  // CREATE from a stream record: N is its NITEMS + 1, and data signal i is a microvolt signal only
  // when bit i of its MASKIS24 is set, else a plain 24-bit number signal.
  EDF_hdr(const dataformat::TDataArray &REC, double RATE, int32_t SAMPLESINREC);
  // DECONSTRUCT: the object owns its signal header; it goes with the object.
  ~EDF_hdr() = default;
  EDF_hdr(const EDF_hdr &) = delete;
  EDF_hdr &operator=(const EDF_hdr &) = delete;

  // Writes the fixed header, then the signal header, at FH's current position. False when either
  // could not be written whole (errno tells why).
  bool WRITE(int FH) const;

  void SETCHNUMBER(int32_t N); // the constructor's; the signal header is sized by it
  void SETBYTESINHEADER();
  void SETDATARECNUMBER(int64_t N);
  void SETDATARECINSECS(int32_t SAMPLES, double RATE);
  void SET24BIT();
  void SETSAMPLESINREC(int32_t N);
  void SETDIGMIN(int32_t N);
  void SETDIGMAX(int32_t N);
  void SETLABELS();
  // Per-signal setters: SIGNAL from 0 to ICHN - 1 (std::out_of_range otherwise). A value longer
  // than its field keeps its first characters; nothing is written outside the field.
  void SETLABEL(int32_t SIGNAL, std::string_view TEXT);
  void SETTYPE(int32_t SIGNAL, std::string_view TEXT);
  void SETUNIT(int32_t SIGNAL, std::string_view TEXT);
  void SETPHYSMIN(int32_t SIGNAL, int32_t VALUE);
  void SETPHYSMAX(int32_t SIGNAL, int32_t VALUE);
  void SETRESERVED(int32_t SIGNAL, std::string_view TEXT);
  // Start date "dd.mm.yy" and start time "hh.mm.ss" from a broken-down local time.
  void setStartDateTime(const std::tm &local);

  // Size of the whole header in bytes, 256 x (ICHN + 1).
  int64_t headerBytes() const { return 256 * (static_cast<int64_t>(ICHN) + 1); }

  char CHVER[8];
  char CHTEXT1[80];
  char CHTEXT2[80];
  char CHDD_MM_YY[8];
  char CHHH_MM_SS[8];
  char CHBYTESINHEADER[8];
  char CHID[44];
  char CHDATARECN[8];
  char CHDATARECINSECS[8];
  char CHCHANNUMBER[4];
  std::vector<char> CHRESTOFHEADER; // the signal header, ICHN x 256 characters
  int32_t TOTCHNS = 0;              // N as given to the constructor
  int32_t EEG_CHNS = 0;             // data signals, N - 2
  int32_t EVENTCHNS = 0;
  int32_t ICHN = 0; // signals; sizes and addresses the signal header
  int32_t STARTINGCH = 0;
  int32_t COMPRESS = 0;

private:
  // Both constructors: the whole header, with data signal i a microvolt signal when UV(i).
  template <class IsMicrovolt>
  void build(int32_t N, double RATE, int32_t SAMPLESINREC, IsMicrovolt UV);
  char *signalField(int32_t blockStart, int32_t width, int32_t signal);
  void setAllSignals(int32_t blockStart, int32_t width, int32_t value);
};

static_assert(std::is_standard_layout_v<EDF_hdr>);
static_assert(offsetof(EDF_hdr, CHCHANNUMBER) + sizeof(EDF_hdr::CHCHANNUMBER) -
                      offsetof(EDF_hdr, CHVER) ==
                  256,
              "the fixed header fields must lie back to back");

// One stored sample: the low three bytes of a 32-bit value, least significant first.
struct bits24 {
  uint8_t B3[3];
};
static_assert(sizeof(bits24) == 3);
using Pbits24 = bits24 *;

// A 32-bit value seen as a stored sample and back: from a value, B3() keeps its low 24 bits
// (no clamping: 8388608 becomes 00 00 80); from a stored sample, L is sign-extended from bit 23.
struct TBits24 {
  int32_t L;
  explicit TBits24(int32_t value) : L(value) {}
  explicit TBits24(bits24 stored);
  bits24 B3() const;
};

// Cuts the header number text S (zero-terminated) at its first blank after the first character,
// writing a NUL there, and returns the text before it.
std::string TRIM(char *S);

// The data-record builder of one open file: collects one sample of every signal at a time into
// the current of two record buffers and writes each full record, replaying it into the monitoring
// stream when BMONREC is set.
class EDF_ADinfo {
public:
  // CREATE: reads S, the record duration and the header size back from HDR's texts. Throws
  // std::invalid_argument when one of them is not a number or gives no usable record.
  explicit EDF_ADinfo(EDF_hdr &HDR);
  // DESTROY: the two record buffers go with the object.
  ~EDF_ADinfo() = default;
  EDF_ADinfo(const EDF_ADinfo &) = delete;
  EDF_ADinfo &operator=(const EDF_ADinfo &) = delete;

  // Stores SAMPLE's BUF[0] .. BUF[NITEMS - 1] as the next sample of signals 0 .. NITEMS - 1 (values
  // past ICHN are dropped). Returns the new SMPL; 0 means this sample completed the record.
  int32_t ADD1SAMPLE24X(const dataformat::TDataArray &SAMPLE);
  // After ADD1SAMPLE24X returned 0, with PBUF the buffer that was current then: makes the other
  // buffer current, replays the record at PBUF when BMONREC is set (and HREC open), and appends it
  // to F. False when the record could not be written whole (errno tells why).
  bool WRITE1REC(int F, Pbits24 PBUF);

  char BUF[81];                // header texts are copied here to be read back as numbers
  int32_t ICHN = 0;            // N, the signals
  int32_t ISAMPLESINREC = 0;   // S, samples of each signal per record
  int32_t FSAMPLINGRATE = 0;   // S / record duration, to the nearest integer
  int32_t IDATAOFFSET = 0;     // header bytes: where the first record begins
  int32_t IRECSIZEINBYTES = 0; // 3 x S x N
  int32_t STARTINGCH = 0;
  int32_t COMPRESS = 0;
  Pbits24 CHRECBUFFER = nullptr;    // RECBUFFER[BUFINDEX], the one that receives samples
  std::vector<bits24> RECBUFFER[2]; // S x N samples each, block by block
  int32_t BUFINDEX = 0;
  int32_t SMPL = 0;        // where the next sample goes in the current buffer, 0 .. S - 1
  EDF_hdr *PHDR = nullptr; // not owned
};

// Module state of the one open BDF file; touched on the user-interface thread only.
extern std::unique_ptr<EDF_hdr> HDR;        // header of the open file
extern std::unique_ptr<EDF_ADinfo> HDRINFO; // its record builder
extern int F;                               // the open file, -1 when none
extern bool ISOPEN;                         // a BDF file is open
extern dataformat::LFHANDLE HREC;           // write handle of the monitoring stream, or null
extern bool BMONREC;                        // replay completed records; stored with every sample

// The monitoring stream: every written record is replayed into it, sample by sample.
inline constexpr const char *kMonitorStream = "/tmp/Recording";
inline constexpr int32_t kSamplesInRecord = 256;
// Above this rate the record duration text of 256 samples would read ".0000".
inline constexpr int32_t kMaxRate = kSamplesInRecord * 10000;

// Creates the BDF file FNAME (truncating one that exists) for TOTCH signals (the data signals plus
// the timestamp and event-code signals) at SRATE Hz, writes its header with "-1" data records and
// opens the monitoring stream. A file that is open is closed first, as CLOSEBDFFILE does.
// Returns false, leaving no file, no monitoring stream and no objects behind, when TOTCH is outside
// 2 to 641, SRATE outside 1 to kMaxRate, or the file cannot be created or its header not written
// whole; lastError() then says why.
[[nodiscard]] bool INITBDFFILE(const char *FNAME, int32_t TOTCH, int32_t SRATE);

// Adds one sample: SAMPLE's BUF[0] .. BUF[NITEMS - 1] in signal order (data signals, timestamp,
// event code); values past the file's signals are dropped, missing ones are 0. MON: replay the
// record that this sample completes. The local time at the first sample of the file's first
// record becomes the header's start date and time, written into the file with that record.
// Returns
//   0     the sample did not complete a record;
//   > 0   it completed one and the record was written: the file size in bytes;
//   -1    it completed one that could not be written whole, or no file is open. The record is lost,
//         the file is cut back to its last whole record and stays open; lastError() says why.
[[nodiscard]] int64_t ADDBDFSAMPLEX(const dataformat::TDataArray &SAMPLE, bool MON);

// Writes the number of whole data records into the header, closes the file and the monitoring
// stream and releases the header and the builder; the samples of an incomplete record are dropped.
// Nothing happens when no file is open. False when the count could not be written or the close
// failed (the file is closed and released all the same); lastError() says why.
bool CLOSEBDFFILE();

// Why the last INITBDFFILE, ADDBDFSAMPLEX or CLOSEBDFFILE failed; INITBDFFILE clears it.
const std::string &lastError();

} // namespace bdf
