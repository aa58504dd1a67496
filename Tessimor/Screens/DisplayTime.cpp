/*
 * Formats instants and date-times for display through ICU, using a locale built from the default
 * QLocale's name. Each formatter falls back to QLocale's short format when ICU gives no formatter
 * or reports a failure. dateTimeOf turns an Instant into a UTC QDateTime, which shortTime and
 * relative use to reach that formatting.
 */
#include "Screens/DisplayTime.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace tessimor::DisplayTime {
namespace {

icu::Locale userLocale()
{
    // A QLocale name such as "en_US" is already an ICU locale id in the same underscore form.
    return icu::Locale(QLocale().name().toUtf8().constData());
}

QString qtText(const icu::UnicodeString& text)
{
    // UnicodeString keeps UTF-16 internally, so its buffer copies straight into a QString; length
    // counts UTF-16 code units.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

QString formatted(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle, const QDateTime& time)
{
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, userLocale()));
    // createDateTimeInstance returns null when ICU cannot build the format.
    if (!format)
        return QLocale().toString(time, QLocale::ShortFormat);
    icu::UnicodeString text;
    // UDate is milliseconds since the epoch as a double. Only the QDateTime's epoch value is used,
    // so ICU's default time zone decides the shown clock time, not the QDateTime's own zone.
    format->format(static_cast<UDate>(time.toMSecsSinceEpoch()), text);
    return qtText(text);
}

} // namespace

QDateTime dateTimeOf(Instant instant)
{
    return QDateTime::fromMSecsSinceEpoch(instant.millisecondsSinceUnixEpoch(), Qt::UTC);
}

QString abbreviatedDateTime(const QDateTime& time)
{
    return formatted(icu::DateFormat::kMedium, icu::DateFormat::kShort, time);
}

QString abbreviatedDate(const QDateTime& time)
{
    return formatted(icu::DateFormat::kMedium, icu::DateFormat::kNone, time);
}

QString shortTime(Instant instant)
{
    return formatted(icu::DateFormat::kNone, icu::DateFormat::kShort, dateTimeOf(instant));
}

QString relative(Instant instant, Instant now)
{
    const double seconds = instant.secondsSince(now);
    const double size = std::fabs(seconds);
    // The unit is chosen from the magnitude, while the sign of `seconds` carries the direction.
    // For example, ±5400 seconds is at least 3600, so the unit is hours with an amount of ±1.5.
    auto unit = UDAT_REL_UNIT_SECOND;
    double amount = seconds;
    if (size >= 86400) {
        unit = UDAT_REL_UNIT_DAY;
        amount = seconds / 86400;
    } else if (size >= 3600) {
        unit = UDAT_REL_UNIT_HOUR;
        amount = seconds / 3600;
    } else if (size >= 60) {
        unit = UDAT_REL_UNIT_MINUTE;
        amount = seconds / 60;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter format(userLocale(), status);
    icu::UnicodeString text;
    // The amount is truncated toward zero, so ±1.5 hours shows as one hour. Anything under 60
    // seconds, zero included, stays in seconds.
    format.format(std::trunc(amount), unit, text, status);
    // One check covers both the constructor and format, because ICU calls do nothing once `status`
    // already holds a failure.
    if (U_FAILURE(status))
        return QLocale().toString(dateTimeOf(instant), QLocale::ShortFormat);
    return qtText(text);
}

} // namespace tessimor::DisplayTime
