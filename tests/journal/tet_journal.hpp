// Small TET journals for the journal tests, built from lines in the form
// tcc writes them: "code|fields|text".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tet {

enum class Result { pass = 0, fail = 1, unresolved = 2, unsupported = 4 };

inline std::string_view result_name(Result r) {
    switch (r) {
    case Result::pass: return "PASS";
    case Result::fail: return "FAIL";
    case Result::unresolved: return "UNRESOLVED";
    case Result::unsupported: return "UNSUPPORTED";
    }
    return "NORESULT";
}

inline std::string header() {
    return "0|3.3-lite 12:00:00 20240311|User: root (0) TCC Start, Command line: /usr/tet/bin/tcc -e -s tet_scen "
           "-x tetexec.cfg kit all\n"
           "5|Linux certbox 6.1.0 x86_64|System Information\n"
           "20|/usr/kit/kit/tetexec.cfg 1|Config Start\n"
           "30||TET_VERSION=3.3-lite\n"
           "40||Config End\n"
           "70||\"TEST_SCENARIO all: every test, for certification\"\n";
}

// tcc numbers the scenario's elements from 2, activities from 0.
inline std::string scenario_ref(int activity) { return ", scenario ref " + std::to_string(activity + 2) + "-0\n"; }

inline std::string tc_start(int activity, std::string_view test) {
    std::string t(test);
    return "10|" + std::to_string(activity) + " /tset/" + t + "/" + t + " 12:00:01|TC Start" + scenario_ref(activity);
}

inline std::string tc_end(int activity) {
    return "80|" + std::to_string(activity) + " 0 12:00:03|TC End" + scenario_ref(activity);
}

inline std::string info(int activity, int tp, std::string_view text) {
    return "520|" + std::to_string(activity) + " " + std::to_string(tp) + " 00001234 1 1|" +
           std::string(text) + "\n";
}

inline std::string result(int activity, int tp, Result r) {
    return "220|" + std::to_string(activity) + " " + std::to_string(tp) + " " +
           std::to_string(static_cast<int>(r)) + " 12:00:02|" + std::string(result_name(r)) + "\n";
}

// The result lines alone, numbered from test purpose 1.
inline std::string results(int activity, const std::vector<Result>& rs) {
    std::string out;
    for (std::size_t i = 0; i < rs.size(); ++i) out += result(activity, static_cast<int>(i) + 1, rs[i]);
    return out;
}

// One test case as tcc journals it: one invocable component holding a test
// purpose for each result.
inline std::string test_case(int activity, std::string_view test, const std::vector<Result>& rs) {
    const std::string a = std::to_string(activity);
    std::string out = tc_start(activity, test) + "15|" + a + " 3.3-lite 1|TCM Start\n" + "400|" + a + " 1 " +
                      std::to_string(rs.size()) + " 12:00:01|IC Start\n";
    for (std::size_t i = 0; i < rs.size(); ++i) {
        const std::string tp = std::to_string(i + 1);
        out += "200|" + a + " " + tp + " 12:00:01|TP Start\n";
        out += result(activity, static_cast<int>(i) + 1, rs[i]);
    }
    out += "410|" + a + " 1 " + std::to_string(rs.size()) + " 12:00:02|IC End\n";
    return out + tc_end(activity);
}

inline std::vector<Result> passes(std::size_t n) { return std::vector<Result>(n, Result::pass); }

// `results` with `r` at position `at` (0-based).
inline std::vector<Result> with(std::vector<Result> rs, std::size_t at, Result r) {
    rs.at(at) = r;
    return rs;
}

// The opening of a long TC information line, exactly `length` characters
// and no newline.
inline std::string long_info(std::size_t length) {
    std::string line = "520|1 1 00001234 1 1|";
    line.resize(length, '.');
    return line;
}

inline constexpr std::string_view kHotPlugNote = "This host bus adapter supports hot insertion/removal.";
inline constexpr std::string_view kEraseNote =
    "This device does not support the background erase operation.";
inline constexpr std::string_view kFileMarksNote =
    "This device does not support skipping file marks backwards.";
inline constexpr std::string_view kBlocksNote = "This device does not support skipping blocks backwards.";

}  // namespace tet
