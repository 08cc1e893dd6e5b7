// Journal notes: one forward pass over a plain copy of a TET journal that
// turns results of the manual and tape suites into general notes. The pass
// works on an open descriptor, so it reads any bytes, whoever wrote them.
#pragma once

#include <string_view>

#include "davororuriv.h"
#include "host/line_reader.hpp"

namespace davo::journal {

using davo::LineReader;

enum class Suite { manual, tape };

enum class Outcome {
    examined,       // read as far as the suite's checks needed; the note holds the result
    no_first_name,  // the suite's first test name never occurs; the note is untouched
    note_refused,   // the sink answered nonzero; the record holds the refused note
    read_failed,    // a read failed before the checks were done
};

// Takes a note just written into the record: 0 to go on, as make_gennote.
using NoteSink = int (*)(gennote* note);

// Examines the journal copy open on `fd` for `suite`. The manual suite's note
// is only written into `note`; each tape note is also handed to `sink`.
Outcome examine_copy(int fd, Suite suite, gennote& note, NoteSink sink);

}  // namespace davo::journal
