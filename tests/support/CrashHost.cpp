// TessimorCrashHost: test support, not a product program. Runs one store on
// the real platform layers in a headless QCoreApplication, so that crash
// tests can kill a real process at an exact point and start it again.
//
//   TessimorCrashHost bridge --data-home DIR --runner PATH --ca FILE --connect-to HOST:443:127.0.0.1:PORT...
//                            [--allow ADDRESS] [--pair CODE] [common options]
//   TessimorCrashHost outbox --data-home DIR --runner PATH [--recipient ADDRESS [--schedule BODY]]
//                            [common options]
//
// Common options:
//   --kill WHERE:K      raise SIGKILL on this process the K-th time WHERE is passed:
//                         state-rename-before, state-rename-after  around a rename onto the state file
//                         state-saved                              after a save of the state file completed
//                         delivery-before, delivery-after          around a call of the runner that answered
//                         ack-before, ack-after                    around an ack request and its answer
//   --stop-at-pause N   exit 0 when the store begins its N-th pause (bridge: after N cycles;
//                       outbox: after N - 1 passes); without it, runs until SIGTERM
//   --clock-origin MS   Unix milliseconds at which store time equals wall time (default: start)
//   --time-scale F      store time runs F times faster than wall time (default 400: 20 s in 50 ms)
//
// Bridge: the keychain is the Secret Service of the session bus, so run it in a
// private keyring. --allow allows a contact, --pair pairs with the code.
// Outbox: --recipient turns automatic sending on with only that recipient
// allowed; --schedule adds a draft to it and schedules it (notifications granted).
// Exit status: 0 when stopped at a pause, 2 for bad arguments, 3 when the store
// could not start or pair.

#include "Bridge/MacBridgeStateFile.h"
#include "Bridge/MacBridgeStore.h"
#include "HeldNotificationCenter.h"
#include "Outbox/OutboxStore.h"
#include "Platform/CurlHttpTransport.h"
#include "Platform/FileSystem.h"
#include "Platform/ProcessScriptHost.h"
#include "Platform/SecretServiceKeychain.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QMetaObject>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessimor {
namespace {

using namespace std::chrono_literals;

// Kills this process, without any chance to clean up, the K-th time the
// chosen point is passed. Only one point is armed per run.
class KillSwitch {
public:
    explicit KillSwitch(std::optional<std::string> point)
    {
        if (!point)
            return;
        const auto colon = point->rfind(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("--kill needs WHERE:K");
        where_ = point->substr(0, colon);
        occurrence_ = std::stoi(point->substr(colon + 1));
        if (occurrence_ < 1)
            throw std::invalid_argument("--kill needs K of 1 or more");
    }

    void pass(std::string_view where)
    {
        if (where != where_ || ++passed_ != occurrence_)
            return;
        std::fprintf(stderr, "TessimorCrashHost: killed at %s:%d\n", where_.c_str(), occurrence_);
        std::fflush(stderr);
        ::kill(::getpid(), SIGKILL);
    }

private:
    std::string where_;
    int occurrence_ = 0;
    int passed_ = 0;
};

// The real file system, with kill points around the writes of one state file.
class CrashFileSystem final : public FileSystem {
public:
    CrashFileSystem(FileSystem& inner, std::string_view stateFileName, KillSwitch& kill)
        : inner_(inner)
        , stateFileName_(stateFileName)
        , kill_(kill)
    {
    }

    int open(const std::filesystem::path& path, int flags, mode_t mode) override
    {
        return inner_.open(path, flags, mode);
    }
    ssize_t write(int descriptor, const void* bytes, size_t count) override
    {
        return inner_.write(descriptor, bytes, count);
    }
    int fsync(int descriptor) override
    {
        // The one flush after the state file's rename is its folder's.
        folderFlushed_ = renamed_;
        return inner_.fsync(descriptor);
    }
    int close(int descriptor) override
    {
        const int result = inner_.close(descriptor);
        // The last step of an atomic write, its folder closed after its flush:
        // the new state is complete on disk.
        if (folderFlushed_) {
            renamed_ = folderFlushed_ = false;
            kill_.pass("state-saved");
        }
        return result;
    }
    int fchmod(int descriptor, mode_t mode) override { return inner_.fchmod(descriptor, mode); }
    int fstat(int descriptor, struct stat& status) override { return inner_.fstat(descriptor, status); }
    int mkdir(const std::filesystem::path& path, mode_t mode) override { return inner_.mkdir(path, mode); }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        if (isStateFile(to))
            kill_.pass("state-rename-before");
        const int result = inner_.rename(from, to);
        // Renamed but the folder not yet synchronised.
        if (isStateFile(to)) {
            renamed_ = result == 0;
            kill_.pass("state-rename-after");
        }
        return result;
    }
    int unlink(const std::filesystem::path& path) override { return inner_.unlink(path); }
    int flock(int descriptor, int operation) override { return inner_.flock(descriptor, operation); }
    std::optional<std::string> readFile(const std::filesystem::path& path) override { return inner_.readFile(path); }

private:
    bool isStateFile(const std::filesystem::path& path) const { return path.filename() == stateFileName_; }

    FileSystem& inner_;
    std::string stateFileName_;
    KillSwitch& kill_;
    bool renamed_ = false; // the state file was renamed into place
    bool folderFlushed_ = false; // and then its folder flushed
};

// The real runner; "delivery-after" is the moment the message is out and the
// store has not yet heard of it.
class CrashScriptHost final : public ScriptHost {
public:
    CrashScriptHost(ScriptHost& inner, KillSwitch& kill)
        : inner_(inner)
        , kill_(kill)
    {
    }

    Result run(std::string_view source, std::string_view handler, const std::vector<std::string>& arguments) override
    {
        kill_.pass("delivery-before");
        auto result = inner_.run(source, handler, arguments);
        if (std::holds_alternative<std::string>(result))
            kill_.pass("delivery-after");
        return result;
    }

private:
    ScriptHost& inner_;
    KillSwitch& kill_;
};

// The real transport, with kill points around each acknowledgement.
class CrashTransport final : public HttpTransport {
public:
    CrashTransport(HttpTransport& inner, KillSwitch& kill)
        : inner_(inner)
        , kill_(kill)
    {
    }

    QCoro::Task<HttpResponse> post(HttpRequest request) override
    {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        const bool isAck = body.is_object() && body.value("action", std::string()) == "ack";
        if (isAck)
            kill_.pass("ack-before");
        auto response = co_await inner_.post(std::move(request));
        if (isAck)
            kill_.pass("ack-after");
        co_return response;
    }

private:
    HttpTransport& inner_;
    KillSwitch& kill_;
};

// Ends the application with `code` once its event loop runs, also when asked
// before it started.
void exitSoon(int code)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

// Store time that runs `scale` times faster than the wall clock from a common
// origin, so that every run of the host agrees on it, and pauses shortened by
// the same factor. Ends the application when the chosen pause begins.
class FastClock final : public Clock {
public:
    FastClock(int64_t originMilliseconds, double scale, std::optional<int> stopAtPause)
        : originMilliseconds_(originMilliseconds)
        , scale_(scale)
        , stopAtPause_(stopAtPause)
    {
    }

    Instant now() const override
    {
        constexpr double referenceDateUnixSeconds = 978307200.0;
        const double elapsed = static_cast<double>(wallMilliseconds() - originMilliseconds_);
        const double storeMilliseconds = static_cast<double>(originMilliseconds_) + elapsed * scale_;
        return {storeMilliseconds / 1000.0 - referenceDateUnixSeconds};
    }

    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token cancellation) override
    {
        if (stopAtPause_ && ++pauses_ == *stopAtPause_)
            exitSoon(0);
        const auto scaled = std::chrono::milliseconds(
            static_cast<std::chrono::milliseconds::rep>(static_cast<double>(duration.count()) / scale_));
        co_await system_.sleep(std::max(scaled, 1ms), std::move(cancellation));
    }

    static int64_t wallMilliseconds()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

private:
    int64_t originMilliseconds_;
    double scale_;
    std::optional<int> stopAtPause_;
    int pauses_ = 0;
    SystemClock system_;
};

struct Options {
    std::string mode;
    std::filesystem::path dataHome;
    std::filesystem::path runner;
    std::filesystem::path caFile;
    std::vector<std::string> connectTo;
    std::optional<std::string> allow;
    std::optional<std::string> pairingCode;
    std::optional<std::string> recipient;
    std::optional<std::string> scheduleBody;
    std::optional<std::string> kill;
    std::optional<int> stopAtPause;
    int64_t clockOrigin = FastClock::wallMilliseconds();
    double timeScale = 400;
};

Options parse(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        throw std::invalid_argument("the first argument is bridge or outbox");
    Options options;
    options.mode = arguments[0];
    for (size_t index = 1; index < arguments.size(); ++index) {
        const std::string& name = arguments[index];
        if (index + 1 >= arguments.size())
            throw std::invalid_argument(name + " needs a value");
        const std::string& value = arguments[++index];
        if (name == "--data-home")
            options.dataHome = value;
        else if (name == "--runner")
            options.runner = value;
        else if (name == "--ca")
            options.caFile = value;
        else if (name == "--connect-to")
            options.connectTo.push_back(value);
        else if (name == "--allow")
            options.allow = value;
        else if (name == "--pair")
            options.pairingCode = value;
        else if (name == "--recipient")
            options.recipient = value;
        else if (name == "--schedule")
            options.scheduleBody = value;
        else if (name == "--kill")
            options.kill = value;
        else if (name == "--stop-at-pause")
            options.stopAtPause = std::stoi(value);
        else if (name == "--clock-origin")
            options.clockOrigin = std::stoll(value);
        else if (name == "--time-scale")
            options.timeScale = std::stod(value);
        else
            throw std::invalid_argument("unknown option " + name);
    }
    if (options.mode != "bridge" && options.mode != "outbox")
        throw std::invalid_argument("the first argument is bridge or outbox");
    if (!options.dataHome.is_absolute() || options.runner.empty())
        throw std::invalid_argument("--data-home (absolute) and --runner are required");
    if (options.mode == "bridge" && (options.caFile.empty() || options.connectTo.empty()))
        throw std::invalid_argument("bridge needs --ca and --connect-to");
    if (options.scheduleBody && !options.recipient)
        throw std::invalid_argument("--schedule needs --recipient");
    if (options.timeScale < 1)
        throw std::invalid_argument("--time-scale must be 1 or more");
    return options;
}

// What the store tells its user goes to standard error, for the test's log.
void reportErrors(OutboxStore& store)
{
    QObject::connect(&store, &OutboxStore::errorChanged, &store, [&store] {
        if (!store.errorText().isNull())
            std::fprintf(stderr, "TessimorCrashHost: error: %s\n", qPrintable(store.errorText()));
    });
}

void reportErrors(MacBridgeStore& store)
{
    QObject::connect(&store, &MacBridgeStore::errorChanged, &store, [&store] {
        if (store.error())
            std::fprintf(stderr, "TessimorCrashHost: error: %s\n", store.error()->c_str());
    });
    QObject::connect(&store, &MacBridgeStore::recentResultChanged, &store,
        [&store] { std::fprintf(stderr, "TessimorCrashHost: %s\n", qPrintable(store.recentResult())); });
}

QCoro::Task<> pairOrStop(MacBridgeStore& store, std::string code)
{
    co_await store.pair(code);
    if (!store.paired() || store.paused()) {
        std::fprintf(stderr, "TessimorCrashHost: pairing failed\n");
        exitSoon(3);
    }
}

int runBridge(const Options& options, KillSwitch& kill, Clock& clock)
{
    PosixFileSystem posix;
    CrashFileSystem files(posix, MacBridgeStateFile::stateFileName, kill);
    SecretServiceKeychain keychain;
    CurlHttpTransport curl(CurlHttpTransport::TestRouting{options.caFile, options.connectTo});
    CrashTransport transport(curl, kill);
    ProcessScriptHost runner(options.runner);
    CrashScriptHost messages(runner, kill);
    MacBridgeStore store(options.dataHome, files, keychain, transport, messages, clock, "Crash Test Computer");
    reportErrors(store);
    if (!store.storageHealthy()) {
        std::fprintf(stderr, "TessimorCrashHost: could not start: %s\n", store.error().value_or("").c_str());
        return 3;
    }
    if (options.allow) {
        store.allowContact(*options.allow);
        if (!store.allowedRecipients().contains(*options.allow))
            return 3;
    }
    std::optional<QCoro::Task<>> pairing;
    if (options.pairingCode)
        pairing.emplace(pairOrStop(store, *options.pairingCode));
    return QCoreApplication::exec();
}

int runOutbox(const Options& options, KillSwitch& kill, Clock& clock)
{
    PosixFileSystem posix;
    CrashFileSystem files(posix, OutboxStore::fileName, kill);
    ProcessScriptHost runner(options.runner);
    CrashScriptHost messages(runner, kill);
    HeldNotificationCenter notifications; // grants and shows at once
    OutboxStore store(options.dataHome, files, messages, notifications, clock);
    reportErrors(store);
    std::optional<QCoro::Task<>> scheduling;
    if (options.recipient) {
        store.setAutomatic(true);
        if (!store.allowRecipient(*options.recipient) || store.error())
            return 3;
    }
    if (options.scheduleBody) {
        const auto draft = MessageDraft::make(
            MessageChannel::messages, *options.recipient, *options.scheduleBody, std::nullopt, clock.now());
        if (!store.insertDraft(draft))
            return 3;
        scheduling.emplace(store.scheduleDraft(draft.id));
    }
    return QCoreApplication::exec();
}

} // namespace
} // namespace tessimor

int main(int argc, char** argv)
{
    using namespace tessimor;
    QCoreApplication application(argc, argv);
    std::optional<Options> options;
    std::optional<KillSwitch> kill;
    try {
        options = parse(std::vector<std::string>(argv + 1, argv + argc));
        kill.emplace(options->kill);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TessimorCrashHost: %s\n", error.what());
        return 2;
    }
    FastClock clock(options->clockOrigin, options->timeScale, options->stopAtPause);
    if (options->mode == "bridge")
        return runBridge(*options, *kill, clock);
    return runOutbox(*options, *kill, clock);
}
