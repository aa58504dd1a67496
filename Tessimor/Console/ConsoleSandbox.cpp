/*
 * Prepares the process for the web engine before it starts: removes the engine's environment
 * switches, mutes its info-level log lines, and sets the sandbox switch from the effective user.
 */
#include "ConsoleSandbox.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QtGlobal>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tessimor {

void clearWebEngineEnvironment()
{
    // Names are gathered first and removed after the walk, since unsetting during it could shift
    // the environ entries the loop steps through.
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("QTWEBENGINE"))
            names.emplace_back(variable.substr(0, variable.find('=')));
    }
    for (const auto& name : names)
        ::unsetenv(name.c_str());
}

void quietWebEngineLog()
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\ndefault.info=false"));
}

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
