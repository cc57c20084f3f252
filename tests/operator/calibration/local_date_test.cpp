// Local midnight without a 64-bit mktime, against the C library's 64-bit mktime as the oracle.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "local_date.h"
#include "peer_tools.h"

namespace {

// What the operator used to compute: mktime of the date as standard time.
int64_t oracle(int year, int month0, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month0;
  t.tm_mday = day;
  t.tm_isdst = 0;
  return static_cast<int64_t>(std::mktime(&t));
}

int64_t ours(int year, int month0, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month0;
  t.tm_mday = day;
  t.tm_isdst = 0;
  t.tm_hour = 7; // not read
  return localMidnight(t);
}

class TimeZone {
public:
  explicit TimeZone(const char *tz) {
    const char *old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool had_ = false;
  std::string old_;
};

// Zones as rules, so that no zone files are needed: none, Europe's, North America's, a
// southern one whose summer spans the new year, one whose summer starts at midnight (that
// midnight does not exist locally), and a fixed offset west of UTC.
const char *const kZones[] = {
    "UTC0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EST5EDT,M3.2.0,M11.1.0",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "<-03>3<-02>,M10.3.0/0,M2.3.0/0",
    "<-0930>9:30",
};

// Zones of the zone files (package tzdata), whose history the rules above lack: standard
// offsets that moved (Moscow, Volgograd and Istanbul in the 2010s, Whitehorse to permanent
// summer time in 2020, Pyongyang there and back), Dublin's summer time that is its standard
// time, Casablanca's yearly months of an hour less, and ordinary ones north and south.
const char *const kZoneFiles[] = {
    "Europe/Moscow",    "Europe/Istanbul",  "Europe/Volgograd",  "America/Whitehorse",
    "Asia/Pyongyang",   "Europe/Dublin",    "Africa/Casablanca", "Europe/Berlin",
    "America/New_York", "Australia/Sydney", "America/Sao_Paulo", "Asia/Kolkata",
};

// Every zone to compare in: the rules, and the zone files where they are installed (a skip
// without them, a failure in CI). glibc takes a zone whose file is missing for UTC, silently.
std::vector<std::string> zones(bool &filesMissing) {
  std::vector<std::string> all(std::begin(kZones), std::end(kZones));
  const char *dir = std::getenv("TZDIR");
  const std::filesystem::path folder =
      dir != nullptr && dir[0] != '\0' ? dir : "/usr/share/zoneinfo";
  filesMissing = false;
  for (const char *zone : kZoneFiles) {
    if (std::filesystem::is_regular_file(folder / zone))
      all.push_back(std::string(":") + zone);
    else
      filesMissing = true;
  }
  return all;
}

} // namespace

// Every day a camera's two-digit year can give, 1970 to 2069, in every zone.
TEST(LocalMidnight, EveryDayOfTheCameraYearsInEveryZone) {
  const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool filesMissing = false;
  for (const std::string &zone : zones(filesMissing)) {
    SCOPED_TRACE(zone);
    TimeZone tz(zone.c_str());
    int failures = 0;
    for (int year = 1970; year <= 2069 && failures < 5; ++year)
      for (int month0 = 0; month0 < 12; ++month0)
        for (int day = 1; day <= monthDays[month0]; ++day) {
          if (month0 == 1 && day == 29 && year % 4 != 0)
            continue;
          const int64_t expected = oracle(year, month0, day);
          const int64_t got = ours(year, month0, day);
          if (got != expected && ++failures <= 5)
            ADD_FAILURE() << year << "-" << month0 + 1 << "-" << day << ": " << got
                          << " instead of " << expected;
        }
  }
  if (filesMissing)
    KV_PEER_MISSING("the zone files of package tzdata are missing: compared in rules only");
}

// Damaged frames give fields out of range; they are carried over as mktime carries them.
TEST(LocalMidnight, FieldsOutOfRangeCarryOver) {
  struct Case {
    int year, month0, day;
  } cases[] = {
      {2069, 11, 32}, {2069, 12, 1},  {2070, -1, 1},    {2037, 11, 32}, {2038, 0, 0},
      {2000, 1, 30},  {1999, 164, 1}, {2069, 164, 165}, {1970, 0, 0},   {2045, 6, -3},
  };
  bool filesMissing = false;
  for (const std::string &zone : zones(filesMissing)) {
    TimeZone tz(zone.c_str());
    for (const Case &c : cases)
      EXPECT_EQ(ours(c.year, c.month0, c.day), oracle(c.year, c.month0, c.day))
          << zone << ": " << c.year << " " << c.month0 << " " << c.day;
  }
}
