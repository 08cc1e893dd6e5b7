// The robustness programs run the kit operations with the snapshot tests'
// stand-in kit commands, which the kit fixture finds through DAVO_TEST_DATA.
// Set once per program, before any test runs; tests assert that it took.
#pragma once

#include <cstdlib>

inline const bool kStandIns = setenv("DAVO_TEST_DATA", DAVO_SNAPSHOT_TEST_DIR, 1) == 0;
