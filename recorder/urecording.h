// The recorder's file recording: the record layout of a stream header, the records of the selected
// stream turned into BDF samples (REARRANGESAMPLE, DOADDSAMPLE) or raw dump entries, and the counts
// of what was written and what was not. The window calls it from its handlers and learns what to
// show only through TRecordingView, which it implements. User-interface thread only; nothing is
// locked.
#pragma once

#include "core/dataformat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

namespace urecording {

inline constexpr std::size_t kRawHeaderMax =
    8192; // compact header bytes a raw dump file can start with

// Where one constituent stream's values lie in a record of the selected stream, and how many data
// values it gives a BDF sample: its event code at BUF[offset], its data values after it.
struct TConstituent {
  int32_t offset = 0; // O(i)
  int32_t data = 0;   // D(i) = its "items" - 3
};

// The record layout of a stream header, taken once when a BDF file is opened.
struct TRecordLayout {
  std::vector<TConstituent> streams;
  int32_t values = 0; // NITEMS of every record that fits: the sum of the streams' "items" - 2
  int32_t signalCount =
      0;            // signals of the BDF file: all data values, the timestamp and the event code
  int32_t rate = 0; // the root's "sampling_rate"
};

// The constituent streams of the header DOC, one per child of its first "sample_data", in document
// order; VALUES gets the values a record of that header holds. Throws std::runtime_error when
// there is none, one has fewer than 3 items or the values pass 641, and the platform's conversion
// error when an "items" is not decimal.
std::vector<TConstituent> constituentsOf(const pugi::xml_document *DOC, int32_t &VALUES);

// Reads the layout from the header DOC. Throws std::runtime_error naming what is wrong when the
// header gives no usable layout (no constituent stream, a stream of fewer than 3 items, "items"
// of "sample_data" not the sum of its streams', more than 641 values or signals), and the
// platform's conversion error when a number is missing or not decimal.
TRecordLayout layoutOf(const pugi::xml_document *DOC);

// What the recording has its window show.
class TRecordingView {
public:
  // Recording (the pause button shows) or paused (the record button shows).
  virtual void showRecording(bool on) = 0;
  // The count of the open file's records or entries.
  virtual void showRecords(int32_t recs) = 0;
  // The output size after a write and the one before it, in bytes.
  virtual void showSizes(int64_t size, int64_t before) = 0;
  // What was not written and why; empty when nothing.
  virtual void showNotWritten(const std::string &text) = 0;

protected:
  ~TRecordingView() = default;
};

// An output file as it will be opened, taken whole from a stream header before anything changes.
struct TOutputFile {
  std::string name;
  bool bdf = true;
  TRecordLayout layout; // a BDF file's
  std::string header;   // a raw dump file's compact header text
};

// What the file NAME (a BDF file when BDFFILE, else a raw dump) takes from the header DOC. Throws
// std::runtime_error beginning "Cannot open " + NAME when the header cannot give it.
TOutputFile prepareFile(const std::string &NAME, bool BDFFILE, const pugi::xml_document *DOC);
// Closes the open file, then opens FILE paused with nothing counted. Throws std::runtime_error
// naming the file when it cannot be made; no file is open then.
void openFile(const TOutputFile &FILE, TRecordingView &VIEW);
// Closes the open file, BDF (with its record count) or raw dump, pauses and clears the count.
// Throws std::runtime_error when the close failed; the file is released all the same.
void closeFile(TRecordingView &VIEW);
bool rawDumpOpen();

// Records are written (ON) or read and dropped.
void setRecording(bool ON, TRecordingView &VIEW);

// A stream has been selected: its new read handle has missed nothing yet.
void streamSelected();
// The record timer's reads: every record pending on H when the call begins, each through
// DOADDSAMPLE, replaying completed BDF records when MON. Records that H's writer overwrote unread
// are counted while recording into a file; a library without a lap count leaves a notice instead
// when a tick finds the whole ring unread. Returns the number of records that were pending.
int32_t readPending(dataformat::LFHANDLE H, bool MON, TRecordingView &VIEW);
// One record read from H into DA and written, counted or dropped; false when none was there.
bool DOADDSAMPLE(dataformat::LFHANDLE H, bool MON, TRecordingView &VIEW);
// Fills DATMP with the BDF sample of DA by LAYOUT (data values, TIMESTAMPDEST, room for the event
// code); returns the number of constituent streams.
int32_t REARRANGESAMPLE(dataformat::TDataArray &DATMP);

// Module state, one instance each; touched on the user-interface thread only.
extern dataformat::TDataArray DA; // the record last read from the selected stream
extern bool ISRECORDING;          // records are written to the open file (not paused)
extern bool ISOPEN;               // an output file is open
extern int32_t RECS;              // raw dump entries or BDF data records written to the open file
extern int XMLOUT;                // the open raw dump file, -1 when none
extern int64_t FSIZE, OLDSIZE;    // the last output size reported, and the one before
extern TRecordLayout LAYOUT;      // the open BDF file's record layout
extern int64_t NOTFITTING;        // records of the open file refused because they did not fit
extern int64_t NOTWRITTEN;        // records of the open file whose write failed
extern int64_t NOTSEEN;           // records of the open file the stream's writer overwrote unread
extern bool MAYBENOTSEEN;         // without the library's lap count: the writer may have done so
extern std::string WRITEERROR;    // why the last of those failed

// Start-up: empties the state (no file open).
void initialization();

} // namespace urecording
