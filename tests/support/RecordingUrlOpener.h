#pragma once

#include "Platform/UrlOpener.h"

#include <QStringList>

namespace tessimor {

// Records every URL it is asked to open; opens nothing, and answers at once
// with `succeeds`.
class RecordingUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(QString url) override
    {
        opened.append(url);
        co_return succeeds;
    }

    QStringList opened;
    bool succeeds = true;
};

} // namespace tessimor
