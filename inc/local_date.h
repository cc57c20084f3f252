// Local calendar time for recording dates that lie past the end of a 32-bit time_t.
#pragma once

#include <cstdint>
#include <ctime>

// The calendar seconds of local midnight at the start of the day that `date`'s tm_year, tm_mon
// and tm_mday give (normalised as mktime normalises them), read as standard time as mktime
// reads a date with tm_isdst 0. Unlike a 32-bit mktime it reaches the years 2038 to 2069; the
// zone's standard offset for those years is the one of its latest years before 2038. The other
// fields of `date` are not read; `date` is not changed. The fields must stay within a few
// thousand years of 1970.
int64_t localMidnight(const std::tm &date);
