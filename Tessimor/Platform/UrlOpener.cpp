#include "UrlOpener.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace tessimor {

QCoro::Task<bool> XdgUrlOpener::open(QString url)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) // no desktop integration installed
        co_return false;
    // The application's child, so that one still running when the application
    // quits does not outlive it; it frees itself once it has ended.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, QStringList{url});
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        co_return false;
    }
    const QPointer<QProcess> watched(process);
    const auto ended = co_await qCoro(process, &QProcess::finished, verdictTime);
    if (!ended) {
        // Still running: it started an application that has not ended yet.
        const bool running = watched && watched->state() != QProcess::NotRunning;
        if (running)
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        else if (watched)
            process->deleteLater();
        co_return running;
    }
    process->deleteLater();
    const auto [exitCode, exitStatus] = *ended;
    co_return exitStatus == QProcess::NormalExit&& exitCode == 0;
}

} // namespace tessimor
