// A suite's journal as kithost shows it: why it is or is not a run whose
// results may be taken over, with a fixed reason code for each why; one
// line for the kit's table; the whole summary as text or JSON.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "journal_reader.hpp"
#include "json_stream.hpp"

namespace kithost {

struct Reason {
    std::string code;  // stable: the codes listed in kithost(1)
    std::string text;  // for the user: what is wrong and what to do
    bool blocks = true;  // the results may not be taken over
};

// Why the journal is not a finished "all" run of the whole scenario of its
// own suite, and what else is worth knowing about it; empty for a good one.
std::vector<Reason> journal_reasons(const SuiteJournal& j);

// One line: scenario, finished or cut short, test cases and totals.
std::string journal_brief(const SuiteJournal& j);

// The document that `kithost journal --json` prints, its test cases in
// `streams`.
json journal_json(const SuiteJournal& j, JsonStreams& streams);

std::string reason_codes(const std::vector<Reason>& reasons);

// kithost journal: the summary as text or JSON; the exit status.
int show_journal(const std::string& root, const std::string& suite, bool json, std::ostream& out);

}  // namespace kithost
