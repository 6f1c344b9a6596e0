/*
 * Copies an EDF or BDF file into plain values in one call: EDFlib opens it, the header fields come
 * over first, then each signal's parameters and samples, and the handle is closed before the
 * result is returned.
 */
#include "tests/recorder/edfread.h"

#include <edflib.h>

#include <memory>

namespace edfread {

File read(const std::string &path) {
  File file;
  auto hdr = std::make_unique<edf_hdr_struct>(); // about 150 KB: not for the stack
  const int opened = edfopen_file_readonly(path.c_str(), hdr.get(), EDFLIB_DO_NOT_READ_ANNOTATIONS);
  file.result = hdr->filetype; // on a refusal, the reason
  // No handle was opened, so there is none to close; the other fields keep their defaults.
  if (opened < 0)
    return file;
  file.records = hdr->datarecords_in_file;
  file.recordDuration = hdr->datarecord_duration;
  file.day = hdr->startdate_day;
  file.month = hdr->startdate_month;
  file.year = hdr->startdate_year;
  file.hour = hdr->starttime_hour;
  file.minute = hdr->starttime_minute;
  file.second = hdr->starttime_second;
  for (int s = 0; s < hdr->edfsignals; ++s) {
    const edf_param_struct &p = hdr->signalparam[s];
    Signal sig{p.label,    p.transducer, p.physdimension, p.prefilter,         p.phys_min,
               p.phys_max, p.dig_min,    p.dig_max,       p.smp_in_datarecord, {}};
    sig.samples.resize(static_cast<std::size_t>(p.smp_in_file));
    const int got = edfread_digital_samples(hdr->handle, s, static_cast<int>(p.smp_in_file),
                                            sig.samples.data());
    // A failed read is negative and leaves no samples; a short one is cut to what arrived.
    sig.samples.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    file.signals.push_back(std::move(sig));
  }
  edfclose_file(hdr->handle);
  return file;
}

} // namespace edfread
