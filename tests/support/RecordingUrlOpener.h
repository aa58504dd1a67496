#pragma once

#include "Platform/UrlOpener.h"

#include <QStringList>

namespace tessimor {

// Records every URL it is asked to open; opens nothing.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool open(const QString& url) override
    {
        opened.append(url);
        return succeeds;
    }

    QStringList opened;
    bool succeeds = true;
};

} // namespace tessimor
