// Reading BDF files back with EDFlib, the independent reader the recorder's files must satisfy.
#pragma once

#include <string>
#include <vector>

namespace edfread {

struct Signal {
  std::string label, transducer, physDimension, prefilter;
  double physMin = 0, physMax = 0;
  int digMin = 0, digMax = 0;
  int samplesInRecord = 0;
  std::vector<int> samples; // every sample of the file by its digital value, oldest first
};

struct File {
  int result = 0; // EDFlib's file type (2 for BDF), or its negative error code when it refused
  long long records = 0;
  long long recordDuration = 0; // in units of 100 ns
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  std::vector<Signal> signals;
};

// Opens PATH with EDFlib (annotations not read) and reads every signal whole; a refused file gives
// its error in result and no signals.
File read(const std::string &path);

} // namespace edfread
