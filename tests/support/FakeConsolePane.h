#pragma once

#include "Screens/ConsolePane.h"

#include <QStringList>

namespace tessimor {

// A console pane that runs no console: it keeps the path it was steered to and
// the callbacks it was given; a test emits the hand-overs itself.
class FakeConsolePane final : public ConsolePane {
public:
    explicit FakeConsolePane(QString firstPath)
        : path_(std::move(firstPath))
    {
    }

    QString workspacePath() const override { return path_; }
    void setWorkspacePath(const QString& path) override { path_ = path; }
    void deliverCallback(const QString& url) override { callbacks.append(url); }

    QStringList callbacks;

private:
    QString path_;
};

} // namespace tessimor
