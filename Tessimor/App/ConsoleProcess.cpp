#include "App/ConsoleProcess.h"

#include "QtText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace tessimor {

namespace {

// The processes of closed panes, while they end, are the application's children of this name.
const QString endingConsoleName = QStringLiteral("endingConsole");

} // namespace

ConsoleProcess::ConsoleProcess(QString program, QString firstPath, QWidget* parent)
    : ConsolePane(parent)
    , program_(std::move(program))
    , path_(std::move(firstPath))
    , status_(new QLabel(startingText))
    , startButton_(new QPushButton(QStringLiteral("Open Verovovir")))
{
    setObjectName(QStringLiteral("consoleProcess"));
    status_->setObjectName(QStringLiteral("consoleProcessStatus"));
    status_->setAlignment(Qt::AlignCenter);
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
    if (!process_)
        return;
    disconnect(process_, nullptr, this, nullptr);
    process_->setParent(QCoreApplication::instance());
    process_->setObjectName(endingConsoleName);
    process_->closeWriteChannel();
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
    process_ = new QProcess(this);
    // The console's own complaints belong with the application's.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process_, &QProcess::readyReadStandardOutput, this, &ConsoleProcess::readReports);
    connect(process_, &QProcess::finished, this,
        [this](int, QProcess::ExitStatus status) { ended(status == QProcess::NormalExit ? closedText : stoppedText); });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended(stoppedText + QLatin1Char(' ') + process_->errorString());
    });
    QStringList arguments{QStringLiteral("--path"), path_};
    if (canEmbed())
        arguments << QStringLiteral("--embedded");
    process_->start(program_, arguments);
}

void ConsoleProcess::readReports()
{
    const QByteArray bytes = process_->readAllStandardOutput();
    for (const auto& message : reader_.read(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
        switch (message.kind) {
        case ConsoleProcessMessage::windowReady:
            embed(message.window);
            break;
        case ConsoleProcessMessage::draft:
            Q_EMIT draftHandedOver(qtText(message.text));
            break;
        case ConsoleProcessMessage::pairing:
            Q_EMIT pairingHandedOver(qtText(message.text));
            break;
        case ConsoleProcessMessage::open:
        case ConsoleProcessMessage::callback:
            break; // the application's requests, never the console's reports
        }
    }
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
    if (process_ && process_->state() != QProcess::NotRunning) {
        const std::string line = message.encoded();
        process_->write(line.data(), static_cast<qint64>(line.size()));
    }
}

void ConsoleProcess::ended(const QString& why)
{
    // The console's window went with its process; the container holds only a handle.
    delete container_;
    container_ = nullptr;
    process_->deleteLater();
    process_ = nullptr;
    status_->setText(why);
    status_->show();
    startButton_->show();
}

} // namespace tessimor
