// tessimor-fake-cloud: the fake cloud service as a program of its own, for the
// demo, the tests of the whole application and its benchmark. It runs where
// the service's host names lead to 127.0.0.1 (a private network namespace,
// see scripts/with-fake-cloud.sh) and serves:
//
// - the console page "/twin/verovovir", which hands the pairing code to the
//   application as soon as it loads;
// - the bridge of one account: pairing with that code only, a running and
//   ready autopilot, the approved drafts one claim at a time, every
//   acknowledgement confirmed.
//
// Each request it receives is one JSON line on standard output. It runs until
// SIGTERM or SIGINT.
//
// Usage: tessimor-fake-cloud [--port N] [--ca-file PATH] --pairing-code CODE
//            [--draft RECIPIENT BODY]... [--hand-out-again]
#include "FakeCloudAccount.h"
#include "FakeCloudService.h"
#include "MacBridgeRules.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace tessimor;

namespace {

constexpr auto pairingLifetime = std::chrono::hours(24 * 30);
constexpr std::string_view verovovirPath = "/twin/verovovir";

struct Options {
    int port = 443;
    std::filesystem::path caFile;
    std::string pairingCode;
    std::vector<MacBridgeDraft> drafts;
    // Once every draft was handed out, each later claim hands out the last
    // one again, as the service does when an acknowledgement was lost.
    bool handOutAgain = false;
};

[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "tessimor-fake-cloud: " << problem << "\n"
              << "usage: tessimor-fake-cloud [--port N] [--ca-file PATH] --pairing-code CODE "
                 "[--draft RECIPIENT BODY]... [--hand-out-again]\n";
    std::exit(2);
}

std::string draftId(size_t index)
{
    const auto number = std::to_string(index + 1);
    return "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
}

Options parsed(int argc, char** argv)
{
    Options options;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (size_t index = 0; index < arguments.size(); ++index) {
        const auto& name = arguments[index];
        const auto value = [&](size_t offset) -> const std::string& {
            if (index + offset >= arguments.size())
                usage(name + " needs a value");
            return arguments[index + offset];
        };
        if (name == "--port") {
            try {
                options.port = std::stoi(value(1));
            } catch (const std::exception&) {
                usage("--port needs a number");
            }
            index += 1;
        } else if (name == "--ca-file") {
            options.caFile = value(1);
            index += 1;
        } else if (name == "--pairing-code") {
            options.pairingCode = value(1);
            index += 1;
        } else if (name == "--draft") {
            MacBridgeDraft draft{draftId(options.drafts.size()), value(2), value(1)};
            if (!MacBridgeRules::isValidDraft(draft))
                usage("the draft to " + draft.recipient + " is not one the bridge would act on");
            options.drafts.push_back(std::move(draft));
            index += 2;
        } else if (name == "--hand-out-again") {
            options.handOutAgain = true;
        } else {
            usage("unknown argument " + name);
        }
    }
    if (!MacBridgeRules::isPairingCode(options.pairingCode))
        usage("--pairing-code needs 32 characters of the URL-safe Base64 alphabet");
    return options;
}

std::string consolePage(const std::string& pairingCode)
{
    return R"page(<!doctype html>
<html><head><meta charset="utf-8"><title>Verovovir</title>
<style>
body { font-family: sans-serif; background: #11161c; color: #e6edf3; margin: 48px; }
h1 { color: #66bdff; font-weight: 600; }
code { background: #1f2933; padding: 2px 6px; border-radius: 4px; }
</style></head>
<body>
<h1>Verovovir</h1>
<p>This is the fake cloud service of the Tessimor demo, on this computer only.</p>
<p id="state">Handing the pairing code to Tessimor&hellip;</p>
<script>
window.webkit.messageHandlers.tessimor.postMessage({action: 'pair_mac', code: ')page"
        + pairingCode + R"page('});
document.getElementById('state').innerHTML =
    'Pairing code <code>)page"
        + pairingCode + R"page(</code> handed to Tessimor: it pairs this computer now.';
</script>
</body></html>
)page";
}

// One line for each request, so that a watcher can follow the service.
nlohmann::json logLine(const FakeCloudRequest& request)
{
    nlohmann::json line{{"method", request.method}, {"path", request.path}};
    if (request.path != FakeCloudService::bridgePath)
        return line;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object())
        return line;
    for (const char* field : {"action", "code", "id", "state"})
        if (body.contains(field) && body[field].is_string())
            line[field] = body[field];
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parsed(argc, argv);

    // Blocked before the service's threads start, so that only sigwait takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        FakeCloudService service(options.port);
        const auto expiresAt = std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() + pairingLifetime).time_since_epoch());
        FakeCloudAccount account(service, expiresAt.count());
        for (const auto& draft : options.drafts)
            account.approve(draft);
        if (options.handOutAgain && !options.drafts.empty())
            service.answer("claim", FakeCloudAnswer::json({{"draft", options.drafts.back()}}));
        service.answer(std::string(verovovirPath), FakeCloudAnswer::html(consolePage(options.pairingCode)));

        std::mutex output;
        service.respondWith([&](const FakeCloudRequest& request) -> std::optional<FakeCloudAnswer> {
            {
                const std::scoped_lock lock(output);
                std::cout << logLine(request).dump() << std::endl;
            }
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (request.action() == "pair" && body.value("code", std::string()) != options.pairingCode)
                return FakeCloudAnswer::json({{"error", "unknown pairing code"}}, 400);
            return std::nullopt;
        });

        // Written only once the service listens: whoever waits for the file
        // may connect at once.
        if (!options.caFile.empty()) {
            const auto written = options.caFile.string() + ".part";
            std::filesystem::copy_file(
                service.certificates().caFile, written, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(written, options.caFile);
        }
        std::cerr << "tessimor-fake-cloud: listening on 127.0.0.1:" << service.port() << "\n";

        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& error) {
        std::cerr << "tessimor-fake-cloud: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
