// How `kithost status` judges what it saw of a kit: one table of rules, each
// giving its reason code, its text (the cause and what to do) and whether it
// stands in the way, together; and which of the reasons the text form says
// without --verbose (one cause and one next step a suite, a cause that every
// suite shares once).
#pragma once

#include <vector>

#include "journal_report.hpp"
#include "kit_reading.hpp"

namespace kithost {

struct Judged {
    Reason reason;
    bool said = true;  // in the text form without --verbose
};

struct SuiteVerdict {
    std::vector<Judged> reasons;
    bool taken_over = false;
};

struct KitVerdict {
    std::vector<SuiteVerdict> suites;  // as KitSeen's
    std::vector<Judged> kit;           // of the kit as a whole
    long taken = 0;
    int exit_status = 0;
};

KitVerdict judge_kit(const KitSeen& kit);

}  // namespace kithost
