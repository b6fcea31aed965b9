// Times the ways outside text reaches the HTML and Markdown parsers, over the
// worst inputs found for them at 64 KB, 256 KB and 1 MB: nesting without end,
// formatting left open in every paragraph, attributes without end, tables of
// cells without end, a web address closed by parentheses without end. Each
// input ends in words that the result must still hold. A timed program, not a
// test.
//
//   ./build/core/sanitize_bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>

#include "markup/mention.hpp"
#include "markup/sanitize.hpp"

namespace {

using namespace qv_core;

constexpr std::string_view k_words = " inner words";
constexpr std::string_view k_base = "https://rm.test/";

// `piece` again and again (with "{}" replaced by a running number) until
// `bytes`.
std::string filled(std::string_view piece, std::size_t bytes, std::string_view start = "") {
  std::string out(start);
  const std::size_t at = piece.find("{}");
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (at == std::string_view::npos) {
      out += piece;
      continue;
    }
    out += piece.substr(0, at);
    out += std::to_string(i);
    out += piece.substr(at + 2);
  }
  return out;
}

struct Input {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

const Input k_html[] = {
    {"divs", [](std::size_t n) { return filled("<div>", n); }},
    {"quotes", [](std::size_t n) { return filled("<blockquote>", n); }},
    {"lists", [](std::size_t n) { return filled("<ul><li>", n); }},
    {"bold_with_titles", [](std::size_t n) { return filled("<b title={}>", n); }},
    {"bold_left_open_then_paragraphs", [](std::size_t n) { return filled("<p>x", n, filled("<p><b id={}>x", 400)); }},
    {"attributes", [](std::size_t n) { return filled(" a{}", n, "<p") + ">"; }},
    {"html_tags", [](std::size_t n) { return filled("<html a{}>", n); }},
};

const Input k_markdown[] = {
    {"quote_marks", [](std::size_t n) { return filled(">", n); }},
    {"list_marks", [](std::size_t n) { return filled("- ", n); }},
    {"table_row_of_cells", [](std::size_t n) { return filled("| c ", n, filled("| h ", 512) + "|\n" + filled("|---", 512) + "|\n"); }},
    {"short_rows_of_a_wide_table",
     [](std::size_t n) { return filled("| x |\n", n, filled("| h ", 512) + "|\n" + filled("|---", 512) + "|\n"); }},
    {"closing_parentheses", [](std::size_t n) { return filled(")", n, "see https://a.test/"); }},
    {"short_lines", [](std::size_t n) { return filled("| x |\n", n); }},
};

void check(benchmark::State& state, const std::string& out) {
  if (out.find(k_words.substr(1)) == std::string::npos) state.SkipWithError("the words were lost");
  benchmark::DoNotOptimize(out);
}

void add(const std::string& name, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(body))
      ->Arg(64 << 10)
      ->Arg(256 << 10)
      ->Arg(1 << 20)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Input& input : k_html) {
    add(std::string("sanitize/") + input.name, [&input](benchmark::State& state) {
      const std::string html = input.make(static_cast<std::size_t>(state.range(0))) + std::string(k_words);
      for (auto _ : state) check(state, sanitize::sanitize(html, k_base));
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
    });
  }
  add("plain_text/divs", [](benchmark::State& state) {
    const std::string html = filled("<div>", static_cast<std::size_t>(state.range(0))) + std::string(k_words);
    // the writer's own words: worked out afresh, as for every new comment
    for (auto _ : state) check(state, mention::unquoted(html));
  });
  add("to_markdown/divs", [](benchmark::State& state) {
    const std::string html = filled("<div>", static_cast<std::size_t>(state.range(0))) + std::string(k_words);
    for (auto _ : state) check(state, sanitize::to_markdown(html));
  });
  for (const Input& input : k_markdown) {
    add(std::string("markdown_then_sanitize/") + input.name, [&input](benchmark::State& state) {
      const std::string markdown = input.make(static_cast<std::size_t>(state.range(0))) + std::string(k_words);
      for (auto _ : state) check(state, sanitize::sanitize(sanitize::markdown_html(markdown), k_base));
    });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
