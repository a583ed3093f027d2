#include "LogTime.h"

#include <chrono>
#include <climits>

namespace LogTime {

namespace {

constexpr std::int64_t MsPerDay = 86400000;

struct Civil {
    std::int64_t year;
    int month; // 1..12
    int day;   // 1..31
};

// The proleptic Gregorian date of a day counted from 1970-01-01, and back (H. Hinnant's
// algorithms: whole 400-year eras, then the year within the era from March on).
Civil civilOf(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153; // 0 is March
    const int day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month = int(shifted < 10 ? shifted + 3 : shifted - 9);
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

std::int64_t daysOf(std::int64_t year, int month, int day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

char* digits(char* at, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = char('0' + value % 10);
    return at + width;
}

// Date and time of day, with `between` between them; returns the end.
char* writeTime(char* at, std::int64_t ms, char between) {
    const std::int64_t dayMs = ((ms % MsPerDay) + MsPerDay) % MsPerDay;
    const Civil date = civilOf((ms - dayMs) / MsPerDay);
    if (date.year >= 0 && date.year <= 9999) {
        at = digits(at, date.year, 4);
    } else {
        // Outside ISO 8601's four digits: a sign and as many digits as it takes.
        const std::string year = std::to_string(date.year < 0 ? -date.year : date.year);
        *at++ = date.year < 0 ? '-' : '+';
        for (const char c : year)
            *at++ = c;
    }
    *at++ = '-';
    at = digits(at, date.month, 2);
    *at++ = '-';
    at = digits(at, date.day, 2);
    *at++ = between;
    at = digits(at, dayMs / 3600000, 2);
    *at++ = ':';
    at = digits(at, dayMs / 60000 % 60, 2);
    *at++ = ':';
    at = digits(at, dayMs / 1000 % 60, 2);
    *at++ = '.';
    return digits(at, dayMs % 1000, 3);
}

// Room for the longest date and time: a sign, 16 year digits, "-MM-DDTHH:MM:SS.mmm".
constexpr std::size_t MostChars = 1 + 16 + 19 + 4;

int number(std::string_view text, std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::int64_t now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void appendIso(std::string& out, std::int64_t ms) {
    // A saved log writes a time on every line, most of them within the second before: the
    // text up to the milliseconds is made once a second.
    thread_local std::int64_t second = INT64_MIN;
    thread_local char text[MostChars + 1];
    thread_local std::size_t upToMilliseconds = 0;
    const std::int64_t milli = ((ms % 1000) + 1000) % 1000;
    if ((ms - milli) / 1000 != second) {
        second = (ms - milli) / 1000;
        upToMilliseconds = std::size_t(writeTime(text, ms, 'T') - text) - 3;
    }
    char* const end = digits(text + upToMilliseconds, milli, 3);
    *end = 'Z';
    out.append(text, upToMilliseconds + 4);
}

std::string iso(std::int64_t ms) {
    std::string out;
    appendIso(out, ms);
    return out;
}

std::string readable(std::int64_t ms) {
    char text[MostChars];
    char* const end = writeTime(text, ms, ' ');
    return std::string(text, std::size_t(end - text)) + " UTC";
}

std::optional<std::int64_t> parseIso(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss.zzzZ
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return std::nullopt;
    const int year = number(text, 0, 4);
    const int month = number(text, 5, 2);
    const int day = number(text, 8, 2);
    const int hour = number(text, 11, 2);
    const int minute = number(text, 14, 2);
    const int second = number(text, 17, 2);
    const int milli = number(text, 20, 3);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || milli < 0)
        return std::nullopt;
    const std::int64_t days = daysOf(year, month, day);
    if (civilOf(days).day != day) // 31 April and the like
        return std::nullopt;
    return days * MsPerDay + ((hour * 60 + minute) * 60 + second) * std::int64_t(1000) + milli;
}

} // namespace LogTime
