// Speed of the strict JSON readers: a wide settings-sized record (55 fields) read from text and
// from a parsed value, and a long array of small records such as a break history.
//
//   cmake -S . -B build -DTOVRANE_BUILD_BENCH=ON && ninja -C build bench_json_reader_bench
//   build/app/bench_json_reader_bench
#include <benchmark/benchmark.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/rfc3339.h"

namespace {

using namespace tovrane::json;

enum class Tone { fullscreen, light };
enum class Corner { top_left, top_right, bottom_right, bottom_left, center };

// 55 fields: 20 counts, 10 switches, 10 optional texts, 8 floats, 5 enumerations, 2 lists.
struct Wide {
  // Field names count0 to count19, the index forming the end of the name.
  std::array<std::uint32_t, 20> counts{};
  std::array<bool, 10> switches{};
  // An empty optional counts as a value here: sample_wide fills the even places and leaves the odd
  // ones without text.
  std::array<std::optional<std::string>, 10> texts{};
  std::array<float, 8> ratios{};
  std::array<Corner, 4> corners{};
  Tone tone = Tone::fullscreen;
  std::vector<std::string> words;
  std::vector<Corner> places;
};

enum class Kind { short_break, long_break };
enum class Outcome { completed, skipped };

// One break of a history. In memory the timestamp is a plain count of nanoseconds since 1970, in
// JSON it is RFC 3339 text, and kind goes under the key "breakType".
struct Entry {
  std::int64_t timestamp = 0;
  Kind kind = Kind::short_break;
  Outcome outcome = Outcome::completed;
};

}  // namespace

// The unnamed namespace closes before these specializations because an explicit specialization has
// to stand in a namespace that encloses its template. They also have to come before the first use
// of the codecs for these types.
template <>
struct tovrane::json::EnumNames<Tone> {
  static constexpr std::string_view names[] = {"fullscreen", "light"};
};
template <>
struct tovrane::json::EnumNames<Corner> {
  // Same order as the enumerators of Corner: bottom_left has the value 3 and names[3] is
  // "bottom-left". Change both lists together.
  static constexpr std::string_view names[] = {"top-left", "top-right", "bottom-right", "bottom-left", "center"};
};
template <>
struct tovrane::json::EnumNames<Kind> {
  static constexpr std::string_view names[] = {"short", "long"};
};
template <>
struct tovrane::json::EnumNames<Outcome> {
  static constexpr std::string_view names[] = {"completed", "skipped"};
};

template <>
struct tovrane::json::Codec<Wide> : tovrane::json::RecordCodec<Wide> {
  // Builds the field list in loops. An element of a std::array has no pointer to member, so each
  // one gets a custom pair of reading and writing functions; these hold their own copy of the
  // index, as they outlive the loop that made them. The loops add 20 + 10 + 10 + 8 + 4 = 52 fields
  // and the three whole members bring it to 55.
  static Record<Wide> describe() {
    Record<Wide> r("Wide");
    for (std::size_t i = 0; i < 20; ++i) {
      // count0 to count5 are required, count6 to count19 defaulted.
      r.custom("count" + std::to_string(i), i < 6 ? required : defaulted,
               [i](Source& s, Wide& w) { w.counts[i] = s.read_u32(); },
               [i](Writer& w, const Wide& v) { w.write_u64(v.counts[i]); });
    }
    for (std::size_t i = 0; i < 10; ++i) {
      r.custom("switch" + std::to_string(i), defaulted,
               [i](Source& s, Wide& w) { w.switches[i] = s.read_bool(); },
               [i](Writer& w, const Wide& v) { w.write_bool(v.switches[i]); });
    }
    for (std::size_t i = 0; i < 10; ++i) {
      r.custom("text" + std::to_string(i), defaulted,
               [i](Source& s, Wide& w) { Codec<std::optional<std::string>>::read(s, w.texts[i]); },
               [i](Writer& w, const Wide& v) { Codec<std::optional<std::string>>::write(w, v.texts[i]); });
    }
    for (std::size_t i = 0; i < 8; ++i) {
      r.custom("ratio" + std::to_string(i), defaulted,
               [i](Source& s, Wide& w) { w.ratios[i] = s.read_f32(); },
               [i](Writer& w, const Wide& v) { w.write_f32(v.ratios[i]); });
    }
    for (std::size_t i = 0; i < 4; ++i) {
      r.custom("corner" + std::to_string(i), defaulted,
               [i](Source& s, Wide& w) { Codec<Corner>::read(s, w.corners[i]); },
               [i](Writer& w, const Wide& v) { Codec<Corner>::write(w, v.corners[i]); });
    }
    r.field("tone", &Wide::tone, defaulted);
    r.field("words", &Wide::words, defaulted);
    r.field("places", &Wide::places, defaulted);
    return r;
  }
};

template <>
struct tovrane::json::Codec<Entry> : tovrane::json::RecordCodec<Entry> {
  static Record<Entry> describe() {
    // The member is a bare integer, so Rfc3339 is named explicitly; the type alone would not tell
    // that it stands for a time.
    return Record<Entry>("Entry")
        .field<Rfc3339>("timestamp", &Entry::timestamp, required)
        .field("breakType", &Entry::kind, required)
        .field("outcome", &Entry::outcome, required);
  }
};

namespace {

Wide sample_wide() {
  Wide w;
  for (std::size_t i = 0; i < w.counts.size(); ++i) w.counts[i] = static_cast<std::uint32_t>(i * 37);
  for (std::size_t i = 0; i < w.switches.size(); ++i) w.switches[i] = i % 2 == 0;
  // Steps by two: texts 0, 2, 4, 6 and 8 get a value such as "CmdOrCtrl+Shift+4".
  for (std::size_t i = 0; i < w.texts.size(); i += 2) w.texts[i] = "CmdOrCtrl+Shift+" + std::to_string(i);
  // Multiples of a quarter, from 0 to 1.75, are exact in a float, so no rounding enters the text.
  for (std::size_t i = 0; i < w.ratios.size(); ++i) w.ratios[i] = 0.25f * static_cast<float>(i);
  w.corners = {Corner::center, Corner::top_left, Corner::bottom_left, Corner::top_right};
  w.tone = Tone::light;
  w.words = {"movement", "breathing", "vision", "posture"};
  w.places = {Corner::center, Corner::bottom_right};
  return w;
}

std::vector<Entry> sample_history(std::size_t n) {
  std::vector<Entry> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Starts at 2025-03-02T08:15:30Z and moves on by 1.5 seconds and 123 nanoseconds per entry, so
    // the fractions vary: entry 1 is at 08:15:31.500000123.
    v[i].timestamp = 1'740'903'330'000'000'000LL + static_cast<std::int64_t>(i) * 1'500'000'123LL;
    // Entries 3, 7, 11 and so on are long, and entries 0, 7, 14 and so on are skipped; entry 7 is
    // both.
    v[i].kind = i % 4 == 3 ? Kind::long_break : Kind::short_break;
    v[i].outcome = i % 7 == 0 ? Outcome::skipped : Outcome::completed;
  }
  return v;
}

void BM_WideRecordFromText(benchmark::State& state) {
  // Made once before the loop, so writing the text is not part of the measured time.
  const std::string text = to_text(sample_wide(), Style::pretty);
  for (auto _ : state) {
    auto r = read_text<Wide>(text);
    benchmark::DoNotOptimize(r);
  }
  // Indentation counts as bytes read, since the text is written in the pretty style.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WideRecordFromText);

void BM_WideRecordFromParsedValue(benchmark::State& state) {
  // Parsing is done up front; the loop measures only the step from the parsed value to the typed
  // record. No byte rate is reported, as no text is read there.
  const nlohmann::json value = nlohmann::json::parse(to_text(sample_wide()));
  for (auto _ : state) {
    auto r = read_value<Wide>(value);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_WideRecordFromParsedValue);

void BM_WideRecordWritePretty(benchmark::State& state) {
  const Wide w = sample_wide();
  for (auto _ : state) {
    // A new string is made in each round, so its allocation is part of the result.
    auto text = to_text(w, Style::pretty);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WideRecordWritePretty);

void BM_HistoryFromText(benchmark::State& state) {
  // The argument is the number of entries, which makes the item rate below a rate of entries,
  // comparable between 1000 and 10000.
  const std::string text = to_text(sample_history(static_cast<std::size_t>(state.range(0))), Style::pretty);
  for (auto _ : state) {
    auto r = read_text<std::vector<Entry>>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HistoryFromText)->Arg(1000)->Arg(10000);

void BM_HistoryFromParsedValue(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(to_text(sample_history(static_cast<std::size_t>(state.range(0)))));
  for (auto _ : state) {
    auto r = read_value<std::vector<Entry>>(value);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HistoryFromParsedValue)->Arg(1000)->Arg(10000);

// For scale: nlohmann's own parse of the same text, without any typed checks.
void BM_HistoryUntypedParse(benchmark::State& state) {
  // Built just as in BM_HistoryFromText, so at 10000 entries the byte rates of the two can be set
  // side by side.
  const std::string text = to_text(sample_history(static_cast<std::size_t>(state.range(0))), Style::pretty);
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HistoryUntypedParse)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
