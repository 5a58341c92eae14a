#include "enterprise/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace enterprise {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool digits(size_t n, int64_t& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  }
  bool take(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
};

}  // namespace

int64_t now_unix_nanos() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339_text(int64_t unix_nanos) {
  int64_t secs = unix_nanos / 1000000000;
  int64_t frac = unix_nanos % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (frac != 0) {
    if (frac % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(frac / 1000000));
    else if (frac % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac / 1000));
    else std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    out += buf;
  }
  return out + "+00:00";
}

std::string rfc3339_now_text() { return rfc3339_text(now_unix_nanos()); }

std::optional<int64_t> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  int64_t y, mo, d, h, mi, se;
  if (!c.digits(4, y) || !c.take('-') || !c.digits(2, mo) || !c.take('-') || !c.digits(2, d))
    return std::nullopt;
  if (!(c.take('T') || c.take('t') || c.take(' '))) return std::nullopt;
  if (!c.digits(2, h) || !c.take(':') || !c.digits(2, mi) || !c.take(':') || !c.digits(2, se))
    return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
  const int64_t month_days = kDays[mo - 1] + (mo == 2 && is_leap(y) ? 1 : 0);
  if (d > month_days || h > 23 || mi > 59 || se > 60) return std::nullopt;
  int64_t nanos = 0;
  if (c.take('.')) {
    size_t start = c.i;
    int64_t scale = 100000000;
    while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
      nanos += (text[c.i] - '0') * scale;
      scale /= 10;
      ++c.i;
    }
    if (c.i == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (c.take('Z') || c.take('z')) {
  } else if (c.i < text.size() && (text[c.i] == '+' || text[c.i] == '-')) {
    const int64_t sign = text[c.i] == '-' ? -1 : 1;
    ++c.i;
    int64_t oh, om;
    if (!c.digits(2, oh) || !c.take(':') || !c.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (c.i != text.size()) return std::nullopt;
  if (se == 60) se = 59;  // a leap second counts as the second before it
  const int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                       h * 3600 + mi * 60 + se - offset;
  return secs * 1000000000 + nanos;
}

}  // namespace enterprise
