// The header of a hub of ten members: its compact text written into a header area, and that text
// parsed into a tree, as a hub merge and a header offer do once per member or offer.
#include "core/uxmlutils.h"

#include "lumenflow/lumen_flow.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Ten members of 8 channels: "items" 10 each, 40 bytes each.
std::string hubHeader() {
  std::string s =
      "<info bytes=\"520\" sampling_rate=\"500\"><sample_data bytes=\"400\" items=\"100\">";
  for (int i = 0; i < 10; ++i)
    s += "<s" + std::to_string(i) + " items=\"10\"><stream name=\"eeg" + std::to_string(i) +
         "\"/><channels><c label=\"Fp1\"/><c label=\"Fp2\"/></channels></s" + std::to_string(i) +
         ">";
  return s + "</sample_data><stream name=\"Lumenflow\"/><items value=\"100\"/></info>";
}

void BM_XmlToStr(benchmark::State &state) {
  const auto doc = uxmlutils::STRTOXML(hubHeader());
  char area[DS_HEADER_AREA_SIZE];
  int32_t n = 0;
  for (auto _ : state) {
    n = uxmlutils::XMLTOSTR(doc.get(), area, sizeof area);
    benchmark::DoNotOptimize(area);
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_XmlToStr);

void BM_StrToXml(benchmark::State &state) {
  const std::string text = hubHeader();
  for (auto _ : state)
    benchmark::DoNotOptimize(uxmlutils::STRTOXML(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StrToXml);

} // namespace

BENCHMARK_MAIN();
