#include "UrlOpener.h"

#include <QProcess>
#include <QStringList>

namespace tessimor {

bool XdgUrlOpener::open(const QString& url)
{
    // Detached: xdg-open may stay until the application it starts ends.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

} // namespace tessimor
