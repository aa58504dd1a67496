#include "App/ConsoleProcess.h"

#include "QtText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace tessimor {

namespace {

// The processes of closed panes, while they end, are the application's children of this name.
const QString endingConsoleName = QStringLiteral("endingConsole");

std::chrono::milliseconds monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// The two ends of a channel: this application's and the console's. Both are
// close-on-exec, so no process started meanwhile inherits either, and above
// standard error, so that the console's end keeps its number in the console.
std::optional<std::pair<int, int>> channelEnds()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::nullopt;
    for (int& end : ends) {
        if (end > STDERR_FILENO)
            continue;
        const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(end);
        end = moved;
    }
    if (ends[0] < 0 || ends[1] < 0) {
        for (const int end : ends)
            if (end >= 0)
                ::close(end);
        return std::nullopt;
    }
    return std::pair(ends[0], ends[1]);
}

} // namespace

ConsoleProcess::ConsoleProcess(
    QString program, QString firstPath, std::vector<ConsoleSessionCookie>& sessionCookies, QWidget* parent)
    : ConsolePane(parent)
    , program_(std::move(program))
    , path_(std::move(firstPath))
    , sessionCookies_(sessionCookies)
    , status_(new QLabel(startingText))
    , startButton_(new QPushButton(QStringLiteral("Open Verovovir")))
{
    setObjectName(QStringLiteral("consoleProcess"));
    status_->setObjectName(QStringLiteral("consoleProcessStatus"));
    status_->setAlignment(Qt::AlignCenter);
    // It may carry the system's reason the console could not start: text, never markup.
    status_->setTextFormat(Qt::PlainText);
    startButton_->setObjectName(QStringLiteral("consoleProcessStart"));
    startButton_->hide();
    connect(startButton_, &QPushButton::clicked, this, &ConsoleProcess::start);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(status_);
    layout->addWidget(startButton_, 0, Qt::AlignHCenter);
    layout->addStretch();
    start();
}

// The console's window goes back to the desktop before this window goes, since
// a window takes its children with it; then the console is told to end and
// given time to do so, cookies written, without holding up the application.
ConsoleProcess::~ConsoleProcess()
{
    if (window_) {
        window_->hide();
        window_->setParent(nullptr);
        delete window_; // only the handle: the window is the console's
    }
    // The end of its channel tells the console to end.
    if (channel_) {
        channel_->flush();
        delete channel_;
    }
    if (!process_)
        return;
    disconnect(process_, nullptr, this, nullptr);
    process_->setParent(QCoreApplication::instance());
    process_->setObjectName(endingConsoleName);
    connect(process_, &QProcess::finished, process_, &QObject::deleteLater);
    QTimer::singleShot(endingGraceMilliseconds, process_, &QProcess::kill);
}

void ConsoleProcess::waitForEndingConsoles()
{
    const auto ending
        = QCoreApplication::instance()->findChildren<QProcess*>(endingConsoleName, Qt::FindDirectChildrenOnly);
    for (QProcess* process : ending) {
        if (!process->waitForFinished(endingGraceMilliseconds))
            process->kill();
        delete process;
    }
}

bool ConsoleProcess::canEmbed()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

void ConsoleProcess::setWorkspacePath(const QString& path)
{
    path_ = path;
    send({ConsoleProcessMessage::open, stdText(path), 0});
}

void ConsoleProcess::deliverCallback(const QString& url)
{
    send({ConsoleProcessMessage::callback, stdText(url), 0});
}

void ConsoleProcess::start()
{
    startButton_->hide();
    status_->setText(startingText);
    reader_ = {};
    logReader_ = {};
    process_ = new QProcess(this);
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setProcessChannelMode(QProcess::MergedChannels);
    connect(process_, &QProcess::readyReadStandardOutput, this, &ConsoleProcess::readLog);
    connect(process_, &QProcess::finished, this,
        [this](int, QProcess::ExitStatus status) { ended(status == QProcess::NormalExit ? closedText : stoppedText); });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended(stoppedText + QLatin1Char(' ') + process_->errorString());
    });
    const auto ends = channelEnds();
    if (!ends) {
        ended(stoppedText + QLatin1Char(' ') + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const auto [ownEnd, consoleEnd] = *ends;
    channel_ = new QLocalSocket(this);
    if (!channel_->setSocketDescriptor(ownEnd)) {
        ::close(ownEnd);
        ::close(consoleEnd);
        ended(stoppedText + QLatin1Char(' ') + channel_->errorString());
        return;
    }
    connect(channel_, &QLocalSocket::readyRead, this, &ConsoleProcess::readReports);
    // The console's end stays open across the start in the console's process
    // alone, which keeps it from everything it starts.
    process_->setChildProcessModifier([consoleEnd] { ::fcntl(consoleEnd, F_SETFD, 0); });
    QStringList arguments;
    for (const auto& argument : ConsoleProcessArguments{consoleEnd, stdText(path_), canEmbed()}.encoded())
        arguments << qtText(argument);
    process_->start(program_, arguments);
    ::close(consoleEnd);
    // Never on the command line: over the channel, before anything else.
    send({ConsoleProcessMessage::sessionCookies, {}, 0, sessionCookies_});
}

void ConsoleProcess::readReports()
{
    const QByteArray bytes = channel_->readAll();
    for (const auto& message : reader_.read(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
        switch (message.kind) {
        case ConsoleProcessMessage::windowReady:
            embed(message.window);
            break;
        case ConsoleProcessMessage::draft:
            handOver({ConsoleHandOver::draft, message.text});
            break;
        case ConsoleProcessMessage::pairing:
            handOver({ConsoleHandOver::pairing, message.text});
            break;
        case ConsoleProcessMessage::sessionCookies:
            // Checked by the reader: valid cookies, within the bounds.
            sessionCookies_ = message.cookies;
            break;
        case ConsoleProcessMessage::open:
        case ConsoleProcessMessage::callback:
            break; // the application's requests, never the console's reports
        }
    }
}

// The one way in for what the page hands over through the console.
void ConsoleProcess::handOver(const ConsoleHandOver& handOver)
{
    switch (handOvers_.admit(handOver, monotonicNow())) {
    case ConsoleHandOverGate::Verdict::pass:
        refusingHandOvers_ = false;
        if (handOver.kind == ConsoleHandOver::draft)
            Q_EMIT draftHandedOver(qtText(handOver.text));
        else
            Q_EMIT pairingHandedOver(qtText(handOver.text));
        return;
    case ConsoleHandOverGate::Verdict::brokenRule:
        refusingHandOvers_ = false;
        std::fputs("tessimor: the web console handed over a draft or pairing code that breaks their rules; "
                   "it is dropped.\n",
            stderr);
        return;
    case ConsoleHandOverGate::Verdict::tooMany:
        // Said once for each run of refusals, which may be long.
        if (!refusingHandOvers_)
            std::fputs("tessimor: the web console handed over more than it may in a short time; the rest is "
                       "dropped.\n",
                stderr);
        refusingHandOvers_ = true;
        return;
    }
}

void ConsoleProcess::readLog()
{
    const QByteArray bytes = process_->readAllStandardOutput();
    const auto now = monotonicNow();
    std::string shown;
    for (const auto& line : logReader_.read(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
        if (!logBound_.take(now)) {
            ++logLinesLeftOut_;
            continue;
        }
        if (logLinesLeftOut_ > 0) {
            shown.append(logPrefix).append("(" + std::to_string(logLinesLeftOut_) + " lines left out)\n");
            logLinesLeftOut_ = 0;
        }
        shown.append(logPrefix).append(line).append("\n");
    }
    std::fwrite(shown.data(), 1, shown.size(), stderr);
}

void ConsoleProcess::embed(uint64_t window)
{
    if (!canEmbed()) {
        status_->setText(ownWindowText);
        return;
    }
    if (window_)
        return;
    window_ = QWindow::fromWinId(static_cast<WId>(window));
    if (!window_)
        return;
    container_ = QWidget::createWindowContainer(window_, this);
    container_->setObjectName(QStringLiteral("consoleWindow"));
    container_->setFocusPolicy(Qt::StrongFocus);
    status_->hide();
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->insertWidget(0, container_, 1);
}

void ConsoleProcess::send(const ConsoleProcessMessage& message)
{
    if (channel_) {
        const std::string line = message.encoded();
        channel_->write(line.data(), static_cast<qint64>(line.size()));
    }
}

void ConsoleProcess::ended(const QString& why)
{
    // The console's window went with its process; the container holds only a handle.
    delete container_;
    container_ = nullptr;
    readLog();
    delete channel_;
    channel_ = nullptr;
    process_->deleteLater();
    process_ = nullptr;
    status_->setText(why);
    status_->show();
    startButton_->show();
}

} // namespace tessimor
