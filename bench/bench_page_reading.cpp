// Reading a project page for the unlock-document reader: time per page at 512 KiB and 4 MiB for a
// well-formed page and for broken markup (anchors that never close, tags that never end, runs of
// breaks and ampersands). Linear reading shows as about 8 times the 512 KiB figure at 4 MiB; the
// quadratic forms this guards against took seconds at 512 KiB and grew fourfold per doubling.
#include <benchmark/benchmark.h>

#include <string>

#include "feeds/unlock_docs/reading.h"

namespace {

using namespace tw::feeds::unlock_docs;

std::string repeat_to(std::string_view unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

std::string page_of(int64_t kind, size_t bytes) {
  switch (kind) {
    case 0:
      return repeat_to("<div><p>Team tokens vest over 24 months after a 12 month cliff; 10% at TGE.</p>"
                       "<a href=\"/docs/tokenomics\">Tokenomics</a> <br> <td>a</td><td>b</td></div>\n",
                       bytes);
    case 1:
      return repeat_to("<a href=\"/x\">unclosed ", bytes);  // no "</a>" anywhere
    case 2:
      return repeat_to("<a <a <a title=x ", bytes);  // one tag that never ends
    default:
      return repeat_to("<br>&amp &x &&&<br/>", bytes);
  }
}

void BM_PageRead(benchmark::State& state) {
  const std::string html = page_of(state.range(0), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    PageText text = page_text(html);
    auto links = page_links(html, "https://example.org/");
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(links);
    benchmark::DoNotOptimize(relevance(text.text));
    benchmark::DoNotOptimize(focus(text.text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  state.SetLabel(state.range(0) == 0 ? "well-formed" : state.range(0) == 1 ? "unclosed anchors"
                 : state.range(0) == 2 ? "endless tag" : "breaks and ampersands");
}

BENCHMARK(BM_PageRead)
    ->ArgsProduct({{0, 1, 2, 3}, {512 << 10, 4 << 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
