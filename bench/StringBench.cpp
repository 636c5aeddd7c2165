// util::String beside std::string doing the same work: copy, append, natural-order compare and
// indexOf, on short (16 B) and long (4 KiB) texts.
#include <apr_strings.h>
#include <benchmark/benchmark.h>

#include <string>

#include "util/String.h"

namespace {

// A text of the benchmark's argument in length that ends in last.
std::string makeText(const benchmark::State& state, char last) {
    // The length is the benchmark's Arg, 16 or 4096 here.
    const size_t length = static_cast<size_t>(state.range(0));
    std::string text;
    text.reserve(length);
    // Testing i + 1 < length instead of i < length - 1 avoids the size_t wrap at length 0; Arg 16
    // yields fifteen letters 'a' to 'o' followed by last.
    for (size_t i = 0; i + 1 < length; ++i) {
        text.push_back(static_cast<char>('a' + (i % 23)));
    }
    text.push_back(last);
    return text;
}

void BM_Copy_Util(benchmark::State& state) {
    // The temporary std::string lives until the end of the full expression, so its c_str() stays
    // valid while util::String is built from it.
    util::String source(makeText(state, 'x').c_str());
    for (auto _ : state) {
        util::String copy(source);
        benchmark::DoNotOptimize(copy.c_str());
    }
}

void BM_Copy_Std(benchmark::State& state) {
    std::string source = makeText(state, 'x');
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_Append_Util(benchmark::State& state) {
    util::String piece(makeText(state, 'x').c_str());
    for (auto _ : state) {
        // A fresh empty string per iteration, so each one pays for growth from zero: eight appends
        // reach 128 bytes at Arg 16 and 32,768 at Arg 4096.
        util::String text;
        for (int i = 0; i < 8; ++i) {
            text.append(piece);
        }
        benchmark::DoNotOptimize(text.c_str());
    }
}

void BM_Append_Std(benchmark::State& state) {
    std::string piece = makeText(state, 'x');
    for (auto _ : state) {
        std::string text;
        for (int i = 0; i < 8; ++i) {
            text.append(piece);
        }
        benchmark::DoNotOptimize(text.data());
    }
}

// util::String compares in natural order; the baseline is std::string's bytewise compare and
// APR's natural-order compare on the same bytes.
void BM_Compare_Util(benchmark::State& state) {
    // The two texts differ only in their last character, 'x' against 'y', so a compare has to
    // reach the end to tell them apart.
    util::String a(makeText(state, 'x').c_str());
    util::String b(makeText(state, 'y').c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.compareTo(b));
    }
}

void BM_Compare_Std(benchmark::State& state) {
    std::string a = makeText(state, 'x');
    std::string b = makeText(state, 'y');
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.compare(b));
    }
}

void BM_IndexOf_Util(benchmark::State& state) {
    // The fill letters run only from 'a' to 'w', so the uppercase 'Z' matches only at the final
    // position: index 15 at Arg 16.
    util::String text(makeText(state, 'Z').c_str());
    util::String needle("Z");
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.indexOf(needle));
    }
}

void BM_IndexOf_Std(benchmark::State& state) {
    std::string text = makeText(state, 'Z');
    std::string needle("Z");
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.find(needle));
    }
}

}  // namespace

BENCHMARK(BM_Copy_Util)->Arg(16)->Arg(4096);
BENCHMARK(BM_Copy_Std)->Arg(16)->Arg(4096);
BENCHMARK(BM_Append_Util)->Arg(16)->Arg(4096);
BENCHMARK(BM_Append_Std)->Arg(16)->Arg(4096);
BENCHMARK(BM_Compare_Util)->Arg(16)->Arg(4096);
BENCHMARK(BM_Compare_Std)->Arg(16)->Arg(4096);
BENCHMARK(BM_IndexOf_Util)->Arg(16)->Arg(4096);
BENCHMARK(BM_IndexOf_Std)->Arg(16)->Arg(4096);
