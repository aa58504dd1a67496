#pragma once

#include "Instant.h"

#include <QDateTime>
#include <QString>

// Times as the screens show them, in the user's locale and time zone (ICU's
// formats, for the language of the default QLocale).
namespace tessimor::DisplayTime {

// An abbreviated date with a short time, e.g. "Jan 5, 2026, 3:04 PM".
QString abbreviatedDateTime(const QDateTime& time);
// An abbreviated date without time, e.g. "Jan 5, 2026".
QString abbreviatedDate(const QDateTime& time);
// A short time of day without date, e.g. "3:04 PM".
QString shortTime(Instant instant);
// How far `instant` lies from `now`, e.g. "in 5 minutes" or "2 hours ago", in
// the largest whole unit that fits: seconds, minutes, hours or days.
QString relative(Instant instant, Instant now);

QDateTime dateTimeOf(Instant instant);

} // namespace tessimor::DisplayTime
