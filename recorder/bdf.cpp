#include "recorder/bdf.h"

#include "core/ulflib.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace bdf {

// Each block starts where the previous one ends, so changing one width moves all later blocks. The
// ten widths add up to 256 characters per signal. For N = 2 the types start at 32 and the units at
// 32 + 160 = 192.
int32_t OFFSTYPE(int32_t N) { return SIZELABELS * N; }
int32_t OFFSPHYSDIM(int32_t N) { return OFFSTYPE(N) + SIZETYPE * N; }
int32_t OFFSPHYSMIN(int32_t N) { return OFFSPHYSDIM(N) + SIZEPHYSDIM * N; }
int32_t OFFSPHYSMAX(int32_t N) { return OFFSPHYSMIN(N) + SIZEPHYSMIN * N; }
int32_t OFFSDIGMIN(int32_t N) { return OFFSPHYSMAX(N) + SIZEPHYSMAX * N; }
int32_t OFFSDIGMAX(int32_t N) { return OFFSDIGMIN(N) + SIZEDIGMIN * N; }
int32_t OFFSPREFILTER(int32_t N) { return OFFSDIGMAX(N) + SIZEDIGMAX * N; }
int32_t OFFSSAMPLESINREC(int32_t N) { return OFFSPREFILTER(N) + SIZEPREFILTER * N; }
int32_t OFFSRESERVED(int32_t N) { return OFFSSAMPLESINREC(N) + SIZESAMPLESINREC * N; }

namespace {

// Where the number of data records lies in the file; CLOSEBDFFILE rewrites it there.
constexpr off_t kDataRecordCountOffset = offsetof(EDF_hdr, CHDATARECN) - offsetof(EDF_hdr, CHVER);
static_assert(kDataRecordCountOffset == 236);
// The start date and time lie back to back there; the first record written rewrites them.
constexpr off_t kStartOffset = offsetof(EDF_hdr, CHDD_MM_YY) - offsetof(EDF_hdr, CHVER);
static_assert(kStartOffset == 168 &&
              offsetof(EDF_hdr, CHHH_MM_SS) == offsetof(EDF_hdr, CHDD_MM_YY) + 8);

// The local time now, broken down.
std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Left-justified TEXT in a field of WIDTH, blank-filled, cut to the width.
void put(char *field, int32_t width, std::string_view text) {
  const auto w = static_cast<std::size_t>(width);
  // Blanks go in first because the fields carry no terminator: what the text does not cover has to
  // read as padding.
  std::memset(field, ' ', w);
  std::memcpy(field, text.data(), std::min(text.size(), w));
}

// Decimal text without locale: "-" for negatives, no "+", no leading zeros.
std::string numberText(int64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// The duration text of the format ".0000": four decimals, nearest value, "." whatever the locale,
// and no digit before the point below 1.
std::string durationText(double seconds) {
  char text[400]; // room for the fixed form of any finite double
  // 256 samples at 512 Hz give "0.5000", stored as ".5000"; at 256 Hz the text stays "1.0000".
  const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 4);
  std::string_view t(text, static_cast<std::size_t>(result.ptr - text));
  if (t.starts_with("0."))
    t.remove_prefix(1);
  return std::string(t);
}

void twoDigits(char *at, int value) {
  // The second modulo brings negative values into 0 to 99 as well. tm_year counts from 1900, so
  // 124 becomes 24.
  value = ((value % 100) + 100) % 100;
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

void checkHeaderArguments(int64_t N, double RATE, int32_t SAMPLESINREC) {
  if (N < kMinSignals || N > kMaxSignals)
    throw std::invalid_argument("a BDF header has 2 to 641 signals, not " + numberText(N));
  if (!(RATE > 0) || !std::isfinite(RATE))
    throw std::invalid_argument("a BDF header needs a positive sampling rate");
  if (SAMPLESINREC < 1)
    throw std::invalid_argument("a BDF data record needs at least one sample per signal");
}

// The whole integer TEXT, or the failure that a header text is not one.
int32_t headerInteger(const std::string &text) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse must use up the whole text, so padding blanks make it fail; callers pass the text
  // through TRIM first.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw std::invalid_argument("BDF header field is not a whole number: \"" + text + "\"");
  return value;
}

// A decimal number with "." in a blank-padded field, read in single precision.
float headerDecimal(const char *field, std::size_t width) {
  std::string_view t(field, width);
  const auto first = t.find_first_not_of(' ');
  const auto last = t.find_last_not_of(' ');
  t = first == std::string_view::npos ? std::string_view() : t.substr(first, last - first + 1);
  float value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty())
    throw std::invalid_argument("BDF header field is not a decimal number: \"" + std::string(t) +
                                "\"");
  return value;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Header

EDF_hdr::EDF_hdr(int32_t N, double RATE, int32_t SAMPLESINREC) {
  build(N, RATE, SAMPLESINREC, [](int32_t) { return true; });
}

EDF_hdr::EDF_hdr(const dataformat::TDataArray &REC, double RATE, int32_t SAMPLESINREC) {
  // Widened before adding 1, so the largest NITEMS cannot overflow. The check has to pass before
  // the cast back to 32 bits.
  const int64_t n = static_cast<int64_t>(REC.NITEMS) + 1;
  checkHeaderArguments(n, RATE, SAMPLESINREC);
  build(static_cast<int32_t>(n), RATE, SAMPLESINREC,
        [&REC](int32_t i) { return dataformat::isElectrode(REC, i); });
}

template <class IsMicrovolt>
void EDF_hdr::build(int32_t N, double RATE, int32_t SAMPLESINREC, IsMicrovolt UV) {
  checkHeaderArguments(N, RATE, SAMPLESINREC);
  COMPRESS = 1;
  std::memset(CHVER, ' ', 256);
  TOTCHNS = N;
  SETCHNUMBER(N);
  CHRESTOFHEADER.assign(static_cast<std::size_t>(ICHN) * 256, ' ');
  CHVER[0] = static_cast<char>(0xFF);
  std::memcpy(CHVER + 1, "BIOSEMI", 7);
  // Readers refuse a blank start date: the header is stamped with the local time of its creation
  // until the file's first sample gives the real start.
  setStartDateTime(localNow());
  SET24BIT();
  SETSAMPLESINREC(SAMPLESINREC);
  SETDATARECINSECS(SAMPLESINREC, RATE);
  SETBYTESINHEADER();
  SETDATARECNUMBER(-1);
  SETLABELS();
  EEG_CHNS = 0;
  for (int32_t i = 0; i <= N - 3; ++i) {
    if (UV(i)) {
      SETPHYSMIN(i, -PHYSMAXBIOSEMI);
      SETPHYSMAX(i, PHYSMAXBIOSEMI);
      SETTYPE(i, "Active Electrode");
      SETRESERVED(i, "EEG");
      SETUNIT(i, "uV");
    } else {
      SETPHYSMIN(i, -DIGMAX);
      SETPHYSMAX(i, DIGMAX);
      SETTYPE(i, "24bit Numbers");
      SETRESERVED(i, "NUMB");
      SETUNIT(i, "Integer");
    }
    ++EEG_CHNS;
  }
  SETTYPE(N - 2, "Milliseconds");
  SETRESERVED(N - 2, "TIMESTAMP");
  SETPHYSMIN(N - 2, -DIGMAX);
  SETPHYSMAX(N - 2, DIGMAX);
  SETUNIT(N - 2, "Integer");
  SETTYPE(N - 1, "Triggers and Status");
  SETRESERVED(N - 1, "TRIG");
  SETPHYSMIN(N - 1, -DIGMAX);
  SETPHYSMAX(N - 1, DIGMAX);
  SETUNIT(N - 1, "Integer");
  SETDIGMIN(-DIGMAX);
  SETDIGMAX(DIGMAX);
}

bool EDF_hdr::WRITE(int FH) const {
  return platform::files::writeAll(FH, CHVER, 256) &&
         platform::files::writeAll(FH, CHRESTOFHEADER.data(), CHRESTOFHEADER.size());
}

char *EDF_hdr::signalField(int32_t blockStart, int32_t width, int32_t signal) {
  if (signal < 0 || signal >= ICHN)
    throw std::out_of_range("BDF signal " + numberText(signal) + " outside 0 to " +
                            numberText(ICHN - 1));
  const auto at = static_cast<std::size_t>(blockStart) +
                  static_cast<std::size_t>(signal) * static_cast<std::size_t>(width);
  if (at + static_cast<std::size_t>(width) > CHRESTOFHEADER.size())
    throw std::out_of_range("BDF signal header smaller than its signal count");
  return CHRESTOFHEADER.data() + at;
}

void EDF_hdr::setAllSignals(int32_t blockStart, int32_t width, int32_t value) {
  const std::string text = numberText(value);
  for (int32_t i = 0; i < ICHN; ++i)
    put(signalField(blockStart, width, i), width, text);
}

void EDF_hdr::SETCHNUMBER(int32_t N) {
  // The text and ICHN change together, but CHRESTOFHEADER keeps its size; build allocates it
  // afterwards.
  put(CHCHANNUMBER, sizeof CHCHANNUMBER, numberText(N));
  ICHN = N;
}

void EDF_hdr::SETBYTESINHEADER() {
  put(CHBYTESINHEADER, sizeof CHBYTESINHEADER, numberText(headerBytes()));
}

void EDF_hdr::SETDATARECNUMBER(int64_t N) { put(CHDATARECN, sizeof CHDATARECN, numberText(N)); }

void EDF_hdr::SETDATARECINSECS(int32_t SAMPLES, double RATE) {
  // RATE is a double, so this is no integer division: 256 samples at 2048 Hz give ".1250".
  put(CHDATARECINSECS, sizeof CHDATARECINSECS, durationText(SAMPLES / RATE));
}

// Copies exactly 16 characters without the terminator; the rest of the 44 keeps the blanks from
// build.
void EDF_hdr::SET24BIT() { std::memcpy(CHID, "24BIT  LUMENFLOW", 16); }

void EDF_hdr::SETSAMPLESINREC(int32_t N) {
  setAllSignals(OFFSSAMPLESINREC(ICHN), SIZESAMPLESINREC, N);
}
void EDF_hdr::SETDIGMIN(int32_t N) { setAllSignals(OFFSDIGMIN(ICHN), SIZEDIGMIN, N); }
void EDF_hdr::SETDIGMAX(int32_t N) { setAllSignals(OFFSDIGMAX(ICHN), SIZEDIGMAX, N); }

void EDF_hdr::SETLABELS() {
  for (int32_t i = 0; i <= ICHN - 3; ++i) {
    // 32 labels per letter: signal 0 is A1, 31 is A32, 32 is B1. With 641 signals the last data
    // signal, 638, is T31, so the letters never run past Z.
    const char letter = static_cast<char>(65 + i / 32);
    SETLABEL(i, letter + numberText(i % 32 + 1));
  }
  SETLABEL(ICHN - 2, "Timestamp");
  SETLABEL(ICHN - 1, "EventCode");
}

void EDF_hdr::SETLABEL(int32_t SIGNAL, std::string_view TEXT) {
  put(signalField(OFFSLABELS, SIZELABELS, SIGNAL), SIZELABELS, TEXT);
}
void EDF_hdr::SETTYPE(int32_t SIGNAL, std::string_view TEXT) {
  put(signalField(OFFSTYPE(ICHN), SIZETYPE, SIGNAL), SIZETYPE, TEXT);
}
void EDF_hdr::SETUNIT(int32_t SIGNAL, std::string_view TEXT) {
  put(signalField(OFFSPHYSDIM(ICHN), SIZEPHYSDIM, SIGNAL), SIZEPHYSDIM, TEXT);
}
void EDF_hdr::SETPHYSMIN(int32_t SIGNAL, int32_t VALUE) {
  put(signalField(OFFSPHYSMIN(ICHN), SIZEPHYSMIN, SIGNAL), SIZEPHYSMIN, numberText(VALUE));
}
void EDF_hdr::SETPHYSMAX(int32_t SIGNAL, int32_t VALUE) {
  put(signalField(OFFSPHYSMAX(ICHN), SIZEPHYSMAX, SIGNAL), SIZEPHYSMAX, numberText(VALUE));
}
void EDF_hdr::SETRESERVED(int32_t SIGNAL, std::string_view TEXT) {
  put(signalField(OFFSRESERVED(ICHN), SIZERESERVED, SIGNAL), SIZERESERVED, TEXT);
}

void EDF_hdr::setStartDateTime(const std::tm &local) {
  char date[8], time[8];
  twoDigits(date, local.tm_mday);
  // tm_mon counts from 0. 5 March 2024 becomes "05.03.24".
  twoDigits(date + 3, local.tm_mon + 1);
  twoDigits(date + 6, local.tm_year);
  twoDigits(time, local.tm_hour);
  twoDigits(time + 3, local.tm_min);
  twoDigits(time + 6, std::min(local.tm_sec, 59)); // a leap second is no valid EDF time
  date[2] = date[5] = time[2] = time[5] = '.';
  std::memcpy(CHDD_MM_YY, date, 8);
  std::memcpy(CHHH_MM_SS, time, 8);
}

// ---------------------------------------------------------------------------------------------
// Samples and data records

TBits24::TBits24(bits24 stored) {
  const uint32_t low24 = static_cast<uint32_t>(stored.B3[0]) |
                         static_cast<uint32_t>(stored.B3[1]) << 8 |
                         static_cast<uint32_t>(stored.B3[2]) << 16;
  L = static_cast<int32_t>(low24 << 8) >> 8; // bit 23 copied into bits 24 to 31
}

bits24 TBits24::B3() const {
  const auto u = static_cast<uint32_t>(L);
  return bits24{
      {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16)}};
}

std::string TRIM(char *S) {
  if (*S == '\0')
    return {};
  // The search begins at the second character, so a blank in first place stays in the result, and
  // headerInteger then refuses it.
  char *p = S + 1;
  while (*p != '\0' && *p != ' ')
    ++p;
  *p = '\0';
  return std::string(S, p);
}

EDF_ADinfo::EDF_ADinfo(EDF_hdr &HDR)
    : ICHN(HDR.ICHN), STARTINGCH(HDR.STARTINGCH), COMPRESS(HDR.COMPRESS), PHDR(&HDR) {
  if (ICHN < kMinSignals || ICHN > kMaxSignals ||
      HDR.CHRESTOFHEADER.size() != static_cast<std::size_t>(ICHN) * 256)
    throw std::invalid_argument("BDF header does not match its signal count");
  const float duration = headerDecimal(HDR.CHDATARECINSECS, sizeof HDR.CHDATARECINSECS);
  std::memcpy(BUF, HDR.CHRESTOFHEADER.data() + OFFSSAMPLESINREC(ICHN), SIZESAMPLESINREC);
  BUF[SIZESAMPLESINREC] = '\0';
  ISAMPLESINREC = headerInteger(TRIM(BUF));
  const double rate = ISAMPLESINREC / static_cast<double>(duration);
  if (ISAMPLESINREC < 1 || !(duration > 0) || !(rate < std::numeric_limits<int32_t>::max()))
    throw std::invalid_argument("BDF header gives no usable data record");
  FSAMPLINGRATE = static_cast<int32_t>(std::lround(rate));
  std::memcpy(BUF, HDR.CHBYTESINHEADER, sizeof HDR.CHBYTESINHEADER);
  BUF[sizeof HDR.CHBYTESINHEADER] = '\0';
  IDATAOFFSET = headerInteger(TRIM(BUF));
  const int64_t recordBytes = static_cast<int64_t>(ISAMPLESINREC) * 3 * ICHN;
  if (recordBytes > std::numeric_limits<int32_t>::max())
    throw std::invalid_argument("BDF data record too large");
  IRECSIZEINBYTES = static_cast<int32_t>(recordBytes);
  for (auto &buffer : RECBUFFER)
    buffer.assign(static_cast<std::size_t>(ISAMPLESINREC) * static_cast<std::size_t>(ICHN),
                  bits24{});
  BUFINDEX = 0;
  CHRECBUFFER = RECBUFFER[0].data();
}

int32_t EDF_ADinfo::ADD1SAMPLE24X(const dataformat::TDataArray &SAMPLE) {
  // The buffer holds ICHN blocks: values past them are dropped.
  const int32_t n = std::clamp(SAMPLE.NITEMS, 0, ICHN);
  const auto S = static_cast<std::size_t>(ISAMPLESINREC);
  for (int32_t i = 0; i < n; ++i)
    CHRECBUFFER[S * static_cast<std::size_t>(i) + static_cast<std::size_t>(SMPL)] =
        TBits24(SAMPLE.BUF[i]).B3();
  SMPL = (SMPL + 1) % ISAMPLESINREC;
  return SMPL;
}

bool EDF_ADinfo::WRITE1REC(int F, Pbits24 PBUF) {
  BUFINDEX = (BUFINDEX + 1) % 2;
  CHRECBUFFER = RECBUFFER[BUFINDEX].data();
  if (BMONREC && HREC) {
    // One monitoring record per sample: event code first, then the data signals, and the
    // timestamp just past the NITEMS values it counts.
    dataformat::TDataArray rec{};
    rec.INIT();
    rec.NITEMS = ICHN - 1;
    const auto S = static_cast<std::size_t>(ISAMPLESINREC);
    const auto x = [&](int32_t signal, std::size_t s) {
      return TBits24(PBUF[S * static_cast<std::size_t>(signal) + s]).L;
    };
    for (std::size_t s = 0; s < S; ++s) {
      rec.BUF[0] = x(ICHN - 1, s);
      for (int32_t c = 0; c <= ICHN - 3; ++c)
        rec.BUF[c + 1] = x(c, s);
      rec.BUF[ICHN - 1] = x(ICHN - 2, s);
      ulflib::DS_WRITE(HREC, &rec, static_cast<int32_t>(dataformat::kWholeRecordBytes));
    }
  }
  return platform::files::writeAll(F, PBUF, static_cast<std::size_t>(IRECSIZEINBYTES));
}

// ---------------------------------------------------------------------------------------------
// File operations

std::unique_ptr<EDF_hdr> HDR;
// Holds a plain pointer to *HDR, so the two are replaced and released together.
std::unique_ptr<EDF_ADinfo> HDRINFO;
int F = -1;
bool ISOPEN = false;
dataformat::LFHANDLE HREC = nullptr;
bool BMONREC = false;

namespace {

std::string LASTERROR;
int64_t WHOLEEND = 0; // file size up to the end of its last whole data record

// Records WHAT and the system's reason (errno) as the last error.
void systemError(const std::string &what) { LASTERROR = what + ": " + std::strerror(errno); }

} // namespace

// The reference is to the module's own text, which later calls change; copy it to keep it.
const std::string &lastError() { return LASTERROR; }

bool INITBDFFILE(const char *FNAME, int32_t TOTCH, int32_t SRATE) {
  if (TOTCH < kMinSignals || TOTCH > kMaxSignals) {
    LASTERROR = "a BDF file has 2 to 641 signals, not " + numberText(TOTCH);
    return false;
  }
  if (SRATE < 1 || SRATE > kMaxRate) {
    LASTERROR = "a BDF file needs a sampling rate of 1 to " + numberText(kMaxRate) + " Hz, not " +
                numberText(SRATE);
    return false;
  }
  CLOSEBDFFILE();
  LASTERROR.clear();
  auto hdr = std::make_unique<EDF_hdr>(TOTCH, static_cast<double>(SRATE), kSamplesInRecord);
  auto info = std::make_unique<EDF_ADinfo>(*hdr);
  const std::string name = FNAME;
  // Truncated only once it is known to be a regular file: a device or FIFO is left as it is.
  const int fd = ::open(FNAME, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    systemError("cannot create " + name);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    LASTERROR = "not a regular file: " + name;
    ::close(fd);
    return false;
  }
  if (::ftruncate(fd, 0) != 0 || !hdr->WRITE(fd)) {
    systemError("cannot write the header of " + name);
    // Remove what was made, but only the file just written, not whatever has its name now.
    struct stat now {};
    if (::stat(FNAME, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      ::unlink(FNAME);
    ::close(fd);
    return false;
  }
  HDR = std::move(hdr);
  HDRINFO = std::move(info);
  F = fd;
  ISOPEN = true;
  WHOLEEND = HDR->headerBytes();
  // Replay is chosen per sample, so the stream is there from the start; without it the
  // recording goes on unreplayed.
  HREC = ulflib::DS_OPENWRITE(kMonitorStream, 0, SRATE);
  return true;
}

int64_t ADDBDFSAMPLEX(const dataformat::TDataArray &SAMPLE, bool MON) {
  if (!ISOPEN) {
    LASTERROR = "no BDF file is open";
    return -1;
  }
  BMONREC = MON;
  // A file opens paused: its start is the first sample of its first record, not its creation.
  const bool first = WHOLEEND == HDR->headerBytes();
  if (first && HDRINFO->SMPL == 0)
    HDR->setStartDateTime(localNow());
  if (HDRINFO->ADD1SAMPLE24X(SAMPLE) != 0)
    return 0;
  const bool written =
      HDRINFO->WRITE1REC(F, HDRINFO->CHRECBUFFER) &&
      (!first ||
       platform::files::writeAllAt(F, HDR->CHDD_MM_YY,
                                   sizeof HDR->CHDD_MM_YY + sizeof HDR->CHHH_MM_SS, kStartOffset));
  std::memset(HDRINFO->CHRECBUFFER, 0, static_cast<std::size_t>(HDRINFO->IRECSIZEINBYTES));
  if (!written) {
    systemError("cannot write a data record to the BDF file");
    // The file keeps whole records only: what got through of this one goes again.
    if (::ftruncate(F, WHOLEEND) != 0 || ::lseek(F, WHOLEEND, SEEK_SET) < 0)
      LASTERROR += std::string("; cannot cut it back: ") + std::strerror(errno);
    return -1;
  }
  const off_t end = ::lseek(F, 0, SEEK_END);
  if (end < 0) {
    systemError("cannot find the end of the BDF file");
    return -1;
  }
  WHOLEEND = end;
  return end;
}

bool CLOSEBDFFILE() {
  if (!ISOPEN)
    return true;
  bool ok = true;
  // A count past the field's 8 digits stays "-1": readers then count by the file size.
  const int64_t records = (WHOLEEND - HDRINFO->IDATAOFFSET) / HDRINFO->IRECSIZEINBYTES;
  if (records <= 99999999) {
    HDR->SETDATARECNUMBER(records);
    if (!platform::files::writeAllAt(F, HDR->CHDATARECN, sizeof HDR->CHDATARECN,
                                     kDataRecordCountOffset)) {
      systemError("cannot write the number of data records into the BDF file");
      ok = false;
    }
  }
  if (::close(F) != 0 && ok) {
    systemError("cannot close the BDF file");
    ok = false;
  }
  F = -1;
  ISOPEN = false;
  if (HREC)
    ulflib::DS_CLOSEWRITE(HREC);
  HREC = nullptr;
  HDRINFO.reset();
  HDR.reset();
  return ok;
}

} // namespace bdf
