// Day arithmetic of our own: the plug-in must load on systems whose C library has only the
// 32-bit mktime, yet camera dates reach 2069. The C library is asked only about days it can
// represent, for the time zone's offset; whole days are counted here, in 32-bit arithmetic
// (a 64-bit division would need a newer compiler runtime).
#include "local_date.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// The last year that a 32-bit time_t covers from 1 January to 31 December.
constexpr int kLastFullYear = 2037;

int floorDiv(int a, int b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Days from 1 January 1970 to the given day (month 1 to 12) of the Gregorian calendar.
int daysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  const int era = floorDiv(year, 400);
  const int yearOfEra = year - era * 400;
  const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDay {
  int year;
  int month; // 1 to 12
  int day;   // 1 to 31
};

CivilDay civilFromDays(int days) {
  days += 719468;
  const int era = floorDiv(days, 146097);
  const int dayOfEra = days - era * 146097;
  const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int mp = (5 * dayOfYear + 2) / 153;
  const int day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int month = mp < 10 ? mp + 3 : mp - 9;
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The year whose same day the C library is asked about instead: the latest year up to
// kLastFullYear with the same leap day. A date read as standard time depends only on the
// zone's standard offset, and the latest years have the offset the zone keeps from then on;
// an older year with the same weekdays may have another (zones that moved their standard
// offset since), whereas the weekdays, which place summer time, do not matter here.
int equivalentYear(int year) {
  if (year <= kLastFullYear)
    return year;
  return isLeapYear(year) ? kLastFullYear - 1 : kLastFullYear;
}

} // namespace

int64_t localMidnight(const std::tm &date) {
  const int year = 1900 + date.tm_year + floorDiv(date.tm_mon, 12);
  const int month = date.tm_mon - floorDiv(date.tm_mon, 12) * 12 + 1;
  const int days = daysFromCivil(year, month, 1) + date.tm_mday - 1;
  const CivilDay civil = civilFromDays(days);
  const int asked = equivalentYear(civil.year);

  std::tm same{};
  same.tm_year = asked - 1900;
  same.tm_mon = civil.month - 1;
  same.tm_mday = civil.day;
  same.tm_isdst = 0;
  const int64_t midnight = static_cast<int64_t>(std::mktime(&same));
  return midnight +
         static_cast<int64_t>(days - daysFromCivil(asked, civil.month, civil.day)) * kSecondsPerDay;
}
