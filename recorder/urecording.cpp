#include "recorder/urecording.h"

#include "core/ulflib.h"
#include "core/uxmlutils.h"

#include "platform/convert.h"
#include "platform/files.h"

#include "recorder/bdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace urecording {

dataformat::TDataArray DA{};
bool ISRECORDING = false;
bool ISOPEN = false;
int32_t RECS = 0;
int XMLOUT = -1;
int64_t FSIZE = 0;
int64_t OLDSIZE = 0;
TRecordLayout LAYOUT;
int64_t NOTFITTING = 0;
int64_t NOTWRITTEN = 0;
int64_t NOTSEEN = 0;
bool MAYBENOTSEEN = false;
std::string WRITEERROR;

namespace {

int64_t RAWEND = 0;       // size of the open raw dump file up to its last whole entry
uint32_t SKIPPEDSEEN = 0; // the selected stream's count of records lapped unread, at the last tick
// The bus holds this many records of a stream: an unread count that reaches it may hide a lap.
constexpr int32_t kBusCapacity = 4096;

std::string systemText(int error) { return std::strerror(error); }

std::string notWrittenText() {
  std::string text;
  auto add = [&text](const std::string &part) { text += (text.empty() ? "" : " ") + part; };
  if (NOTFITTING > 0)
    add(std::to_string(NOTFITTING) + " records did not fit the file's layout.");
  if (NOTSEEN > 0)
    add(std::to_string(NOTSEEN) +
        " records were overwritten in the stream before the recorder could read them.");
  if (MAYBENOTSEEN)
    add("Records may have been overwritten in the stream before the recorder could read them.");
  if (NOTWRITTEN > 0)
    add(std::to_string(NOTWRITTEN) + " records could not be written: " + WRITEERROR);
  return text;
}

void countWritten(int64_t size, int32_t records, TRecordingView &view) {
  if (records <= 0)
    return;
  FSIZE = size;
  view.showSizes(FSIZE, OLDSIZE);
  OLDSIZE = FSIZE;
  RECS += records;
  view.showRecords(RECS);
}

void openRawDump(const std::string &name, const std::string &header) {
  ::unlink(name.c_str());
  // A fresh file: whatever takes the name meanwhile is not written through.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    throw std::runtime_error("Cannot create " + name + ": " + systemText(errno));
  if (!platform::files::writeAll(fd, header.c_str(),
                                 header.size() + 1)) { // the text and its zero byte
    const std::string why = systemText(errno);
    ::close(fd);
    ::unlink(name.c_str());
    throw std::runtime_error("Cannot write the header of " + name + ": " + why);
  }
  XMLOUT = fd;
  RAWEND = static_cast<int64_t>(header.size()) + 1;
}

// Appends DA's entry to the raw dump file; the file size afterwards, or 0 when it failed.
int64_t appendRawEntry() {
  // The record from its NITEMS on: NITEMS, TIMESTAMPORIG and the values.
  const std::size_t bytes = 4 * (static_cast<std::size_t>(DA.NITEMS) + 2);
  if (!platform::files::writeAll(XMLOUT, &DA.NITEMS, bytes)) {
    ++NOTWRITTEN;
    WRITEERROR = systemText(errno);
    // The file keeps whole entries only.
    if (::ftruncate(XMLOUT, RAWEND) != 0 || ::lseek(XMLOUT, RAWEND, SEEK_SET) < 0)
      WRITEERROR += "; cannot cut the file back: " + systemText(errno);
    return 0;
  }
  RAWEND += static_cast<int64_t>(bytes);
  return RAWEND;
}

void addBdfSamples(dataformat::TDataArray &DATMP, bool MON, TRecordingView &view) {
  // One BDF sample per constituent stream with a positive event code, or one with event code 0.
  int32_t &event = DATMP.BUF[DATMP.NITEMS - 1];
  int64_t size = 0;
  int32_t records = 0;
  auto add = [&] {
    const int64_t got = bdf::ADDBDFSAMPLEX(DATMP, MON);
    if (got > 0) {
      size = got;
      ++records;
    } else if (got < 0) {
      ++NOTWRITTEN;
      WRITEERROR = bdf::lastError();
    }
  };
  bool anyEvent = false;
  for (const TConstituent &s : LAYOUT.streams) {
    if (DA.BUF[s.offset] > 0) {
      event = DA.BUF[s.offset];
      add();
      anyEvent = true;
    }
  }
  if (!anyEvent) {
    event = 0;
    add();
  }
  countWritten(size, records, view);
}

} // namespace

std::vector<TConstituent> constituentsOf(const pugi::xml_document *DOC, int32_t &VALUES) {
  const pugi::xml_node sampleData = uxmlutils::GETNODE(DOC, "sample_data");
  if (!sampleData || !sampleData.first_child())
    throw std::runtime_error("the stream header has no \"sample_data\" with a stream in it");
  std::vector<TConstituent> streams;
  int64_t offset = 0;
  for (const pugi::xml_node child : sampleData.children()) {
    const int64_t items = platform::StrToInt(child.attribute("items").value());
    if (items < 3)
      throw std::runtime_error(
          "a stream of the header has " + std::to_string(items) +
          " items; every stream has at least 3 (its count, its time and its event code)");
    if (offset + items - 2 > dataformat::MAXITEMS)
      throw std::runtime_error("records of this header would hold more than 641 values");
    streams.push_back({static_cast<int32_t>(offset), static_cast<int32_t>(items - 3)});
    offset += items - 2;
  }
  VALUES = static_cast<int32_t>(offset);
  return streams;
}

TRecordLayout layoutOf(const pugi::xml_document *DOC) {
  TRecordLayout layout;
  layout.rate = platform::StrToInt(uxmlutils::GETNODEATTRIBUTE(DOC, "", "sampling_rate"));
  const int64_t items =
      platform::StrToInt(uxmlutils::GETNODEATTRIBUTE(DOC, "sample_data", "items"));
  layout.streams = constituentsOf(DOC, layout.values);
  const auto S = static_cast<int64_t>(layout.streams.size());
  // The children's items add up to the values plus two words per stream.
  if (items != layout.values + 2 * S)
    throw std::runtime_error("the \"items\" of \"sample_data\" (" + std::to_string(items) +
                             ") is not the sum of its streams' items (" +
                             std::to_string(layout.values + 2 * S) + ")");
  const int64_t signalCount = items - 3 * S + 2;
  if (signalCount > dataformat::MAXITEMS)
    throw std::runtime_error(
        "its " + std::to_string(signalCount - 2) +
        " data values and the timestamp and event code signals pass the 641 of a BDF sample");
  layout.signalCount = static_cast<int32_t>(signalCount);
  return layout;
}

TOutputFile prepareFile(const std::string &NAME, bool BDFFILE, const pugi::xml_document *DOC) {
  TOutputFile file{NAME, BDFFILE, {}, {}};
  if (BDFFILE) {
    try {
      file.layout = layoutOf(DOC);
    } catch (const std::exception &e) {
      throw std::runtime_error("Cannot open " + NAME + " as a BDF file: " + e.what());
    }
    return file;
  }
  file.header.resize(kRawHeaderMax +
                     1); // the text may take all 8192 bytes; XMLTOSTR keeps one for a zero
  try {
    file.header.resize(
        static_cast<std::size_t>(uxmlutils::XMLTOSTR(DOC, file.header.data(), file.header.size())));
  } catch (const uxmlutils::XmlError &e) {
    throw std::runtime_error("Cannot open " + NAME +
                             " as a raw dump file, which starts with at most 8192 bytes "
                             "of stream header: " +
                             e.what());
  }
  if (file.header.empty())
    throw std::runtime_error("Cannot open " + NAME + ": there is no stream header to write.");
  return file;
}

void openFile(const TOutputFile &FILE, TRecordingView &VIEW) {
  closeFile(VIEW);
  VIEW.showRecords(RECS);
  NOTFITTING = 0;
  NOTWRITTEN = 0;
  NOTSEEN = 0;
  MAYBENOTSEEN = false;
  WRITEERROR.clear();
  VIEW.showNotWritten({});
  if (FILE.bdf) {
    if (!bdf::INITBDFFILE(FILE.name.c_str(), FILE.layout.signalCount, FILE.layout.rate))
      throw std::runtime_error("Cannot open " + FILE.name + ": " + bdf::lastError());
    LAYOUT = FILE.layout;
  } else {
    openRawDump(FILE.name, FILE.header);
  }
  ISOPEN = true;
}

void closeFile(TRecordingView &VIEW) {
  ISOPEN = false;
  setRecording(false, VIEW);
  std::string error;
  if (XMLOUT >= 0) {
    if (::close(XMLOUT) != 0)
      error = "Cannot close the raw dump file: " + systemText(errno);
    XMLOUT = -1;
  } else if (!bdf::CLOSEBDFFILE()) {
    error = "Cannot close the BDF file: " + bdf::lastError();
  }
  RECS = 0;
  LAYOUT = {};
  if (!error.empty())
    throw std::runtime_error(error);
}

bool rawDumpOpen() { return XMLOUT >= 0; }

void setRecording(bool ON, TRecordingView &VIEW) {
  ISRECORDING = ON;
  VIEW.showRecording(ON);
}

void streamSelected() { SKIPPEDSEEN = 0; }

int32_t readPending(dataformat::LFHANDLE H, bool MON, TRecordingView &VIEW) {
  const int64_t refused = NOTFITTING + NOTWRITTEN + NOTSEEN;
  const bool maybe = MAYBENOTSEEN;
  const auto n = static_cast<int32_t>(ulflib::DS_NODESTOREAD(H));
  for (int32_t i = 0; i < n && DOADDSAMPLE(H, MON, VIEW); ++i) {
  }
  // A writer faster than a tick's worth of the ring laps the reader. A library with a lap count
  // tells how often; without one, positions run modulo the ring and only a full ring hints at it.
  const bool counting = ISOPEN && ISRECORDING;
  if (ulflib::DS_SKIPPED) {
    const uint32_t skipped = ulflib::DS_SKIPPED(H);
    if (counting)
      NOTSEEN += static_cast<uint32_t>(skipped - SKIPPEDSEEN);
    SKIPPEDSEEN = skipped;
  } else if (counting && n >= kBusCapacity) {
    MAYBENOTSEEN = true;
  }
  if (NOTFITTING + NOTWRITTEN + NOTSEEN != refused || MAYBENOTSEEN != maybe)
    VIEW.showNotWritten(notWrittenText());
  return n;
}

bool DOADDSAMPLE(dataformat::LFHANDLE H, bool MON, TRecordingView &VIEW) {
  const auto r = static_cast<int32_t>(ulflib::DS_READ(H, &DA));
  if (r <= 0)
    return false;
  if (!ISRECORDING)
    return true; // paused: the record is consumed and dropped
  // A record fits when its values are all there, and for a BDF file when they are the layout's.
  const bool whole = dataformat::validItems(DA.NITEMS) &&
                     static_cast<std::size_t>(r) >= dataformat::storedImageBytes(DA.NITEMS);
  if (XMLOUT >= 0) {
    if (!whole) {
      ++NOTFITTING;
      return true;
    }
    if (const int64_t size = appendRawEntry(); size > 0)
      countWritten(size, 1, VIEW);
  } else if (bdf::ISOPEN) {
    if (!whole || DA.NITEMS != LAYOUT.values) {
      ++NOTFITTING;
      return true;
    }
    dataformat::TDataArray DATMP{};
    REARRANGESAMPLE(DATMP);
    addBdfSamples(DATMP, MON, VIEW);
  }
  return true;
}

int32_t REARRANGESAMPLE(dataformat::TDataArray &DATMP) {
  DATMP.INIT();
  int32_t pos = 0;
  for (const TConstituent &s : LAYOUT.streams) {
    std::memcpy(&DATMP.BUF[pos], &DA.BUF[s.offset + 1],
                sizeof(int32_t) * static_cast<std::size_t>(s.data));
    pos += s.data;
  }
  DATMP.BUF[pos] = DA.TIMESTAMPDEST;
  ++pos;
  DATMP.NITEMS = pos + 1; // the last position takes the event code
  return static_cast<int32_t>(LAYOUT.streams.size());
}

void initialization() {
  DA = {};
  ISRECORDING = false;
  ISOPEN = false;
  RECS = 0;
  XMLOUT = -1;
  FSIZE = OLDSIZE = 0;
  LAYOUT = {};
  NOTFITTING = NOTWRITTEN = NOTSEEN = 0;
  MAYBENOTSEEN = false;
  WRITEERROR.clear();
  RAWEND = 0;
  SKIPPEDSEEN = 0;
}

} // namespace urecording
