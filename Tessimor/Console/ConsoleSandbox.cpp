#include "ConsoleSandbox.h"

#include <QByteArray>
#include <QtGlobal>

namespace tessimor {

void applyWebEngineSandboxPolicy(uid_t effectiveUser, std::ostream& out)
{
    if (effectiveUser != 0) {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        return;
    }
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArrayLiteral("1"));
    out << "Tessimor runs as root, where the web engine's sandbox cannot run: the web console runs without it.\n";
}

} // namespace tessimor
