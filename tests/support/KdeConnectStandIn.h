#pragma once

#include <QProcess>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tessimor {

// A phone as the stand-in for KDE Connect's daemon lists it.
struct KdeConnectStandInPhone {
    std::string id;
    std::string name;
    bool paired;
    bool reachable;
    bool sms;
};

// Starts the stand-in for KDE Connect's daemon in `daemon`: python-dbusmock
// with the template of kdeconnectd's interfaces (TESSIMOR_KDECONNECTD_TEMPLATE),
// on this test's private session bus, listing `phones`. `parameters` adds the
// template's other settings. The caller waits for it to take its bus name.
inline void startKdeConnectStandIn(
    QProcess& daemon, const std::vector<KdeConnectStandInPhone>& phones, nlohmann::json parameters)
{
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& phone : phones)
        devices.push_back({{"id", phone.id}, {"name", phone.name}, {"paired", phone.paired},
            {"reachable", phone.reachable}, {"sms", phone.sms}});
    parameters["devices"] = std::move(devices);
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"), QStringLiteral("--template"),
            QStringLiteral(TESSIMOR_KDECONNECTD_TEMPLATE), QStringLiteral("-p"),
            QString::fromStdString(parameters.dump())});
}

} // namespace tessimor
