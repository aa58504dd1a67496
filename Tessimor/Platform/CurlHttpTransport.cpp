#include "Platform/CurlHttpTransport.h"

#include <QCoroFuture>
#include <QtConcurrentRun>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <memory>
#include <string_view>

namespace tessimor {
namespace {

// Enough threads that a slow request never holds up another one.
constexpr int workerLimit = 16;
// How long a worker sleeps at most between looks at the transfer; a stop
// request or a due time-out wakes it earlier.
constexpr int pollMilliseconds = 1000;

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using TextList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct TransferOutcome {
    HttpResponse response;
    std::optional<HttpTransportError> error;
};

struct AnswerBuffer {
    std::string body;
    size_t limit = 0;
    bool exceeded = false;
    std::vector<HttpHeader> headers;
    size_t headerBytes = 0;
    bool headersExceeded = false;
};

// More header bytes than any answer of the service needs; past them the
// transfer ends as failed.
constexpr size_t headerByteLimit = 64 * 1024;

size_t receiveAnswer(char* data, size_t size, size_t count, void* context)
{
    auto& answer = *static_cast<AnswerBuffer*>(context);
    const size_t length = size * count;
    if (length > answer.limit - answer.body.size()) {
        answer.exceeded = true;
        return 0; // any count but `length` makes libcurl end the transfer at once
    }
    answer.body.append(data, length);
    return length;
}

// One header line as libcurl delivers it; a status line starts the headers of
// a new answer (after an interim one), so everything before it is dropped.
size_t receiveHeader(char* data, size_t size, size_t count, void* context)
{
    auto& answer = *static_cast<AnswerBuffer*>(context);
    const size_t length = size * count;
    answer.headerBytes += length;
    if (answer.headerBytes > headerByteLimit) {
        answer.headersExceeded = true;
        return 0;
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        answer.headers.clear();
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return length;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    answer.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return length;
}

bool staysOneHeader(const HttpHeader& header)
{
    constexpr std::string_view lineBreaks("\r\n\0", 3);
    return !header.name.empty() && header.name.find_first_of(": \t") == std::string::npos
        && header.name.find_first_of(lineBreaks) == std::string::npos
        && header.value.find_first_of(lineBreaks) == std::string::npos;
}

// libcurl sends "Name;" as a header with an empty value ("Name:" would remove it).
std::string headerLine(const HttpHeader& header)
{
    return header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
}

HttpTransportError::Reason reasonFor(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpTransportError::refused;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpTransportError::timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return HttpTransportError::tls;
    default:
        return HttpTransportError::network;
    }
}

template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value)
{
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw HttpTransportError(HttpTransportError::refused, "The HTTP client refused a transfer setting.");
}

TextList textList(const std::vector<std::string>& lines)
{
    TextList list(nullptr, curl_slist_free_all);
    for (const auto& line : lines) {
        auto* extended = curl_slist_append(list.get(), line.c_str());
        if (!extended)
            throw std::bad_alloc();
        list.release();
        list.reset(extended);
    }
    return list;
}

// One transfer: its easy handle in a multi handle of its own, so that a stop
// request can wake the waiting worker at once.
class CurlTransfer {
public:
    CurlTransfer(const HttpRequest& request, const std::optional<CurlHttpTransport::TestRouting>& routing)
        : headers_(headerList(request))
        , connectTo_(textList(routing ? routing->connectTo : std::vector<std::string>{}))
    {
        if (!easy_ || !multi_)
            throw HttpTransportError(HttpTransportError::network, "The HTTP client could not start a transfer.");
        answer_.limit = request.maximumAnswerBytes;
        configure(request, routing);
        if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK)
            throw HttpTransportError(HttpTransportError::network, "The HTTP client could not start a transfer.");
        attached_ = true;
    }

    ~CurlTransfer()
    {
        if (attached_)
            curl_multi_remove_handle(multi_.get(), easy_.get());
    }

    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    HttpResponse perform(std::stop_token cancellation, std::stop_token lifetime)
    {
        const auto wake = [this] { curl_multi_wakeup(multi_.get()); };
        const std::stop_callback wakeOnCancellation(cancellation, wake);
        const std::stop_callback wakeOnEnd(lifetime, wake);
        int running = 1;
        while (running) {
            if (cancellation.stop_requested() || lifetime.stop_requested())
                throw HttpTransportError(HttpTransportError::cancelled, "The request was cancelled.");
            if (curl_multi_perform(multi_.get(), &running) != CURLM_OK
                || (running && curl_multi_poll(multi_.get(), nullptr, 0, pollMilliseconds, nullptr) != CURLM_OK))
                throw HttpTransportError(HttpTransportError::network, "The HTTP client failed.");
        }
        return finished();
    }

private:
    static TextList headerList(const HttpRequest& request)
    {
        std::vector<std::string> lines{"Expect:"}; // send the body without waiting for "100 Continue"
        for (const auto& header : request.headers) {
            if (!staysOneHeader(header))
                throw HttpTransportError(HttpTransportError::refused, "A request header is not well formed.");
            lines.push_back(headerLine(header));
        }
        return textList(lines);
    }

    void configure(const HttpRequest& request, const std::optional<CurlHttpTransport::TestRouting>& routing)
    {
        CURL* easy = easy_.get();
        setOption(easy, CURLOPT_URL, request.url.c_str());
        setOption(easy, CURLOPT_PROTOCOLS_STR, "https");
        setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
        setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        setOption(easy, CURLOPT_NOSIGNAL, 1L);
        setOption(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        setOption(easy, CURLOPT_POST, 1L);
        setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        setOption(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        setOption(easy, CURLOPT_HTTPHEADER, headers_.get());
        setOption(easy, CURLOPT_WRITEFUNCTION, &receiveAnswer);
        setOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(&answer_));
        setOption(easy, CURLOPT_HEADERFUNCTION, &receiveHeader);
        setOption(easy, CURLOPT_HEADERDATA, static_cast<void*>(&answer_));
        setOption(easy, CURLOPT_ERRORBUFFER, errorText_);
        if (routing) {
            setOption(easy, CURLOPT_CAINFO, routing->caFile.c_str());
            setOption(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
            setOption(easy, CURLOPT_CONNECT_TO, connectTo_.get());
            setOption(easy, CURLOPT_PROXY, ""); // a test's traffic stays on this machine
        }
    }

    HttpResponse finished()
    {
        int queued = 0;
        const CURLMsg* message = curl_multi_info_read(multi_.get(), &queued);
        const CURLcode code = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
        if (answer_.headersExceeded)
            throw HttpTransportError(HttpTransportError::network, "The answer's header fields are too large.");
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && answer_.exceeded))
            throw HttpTransportError(reasonFor(code), errorText_[0] ? errorText_ : curl_easy_strerror(code));
        long status = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        return {static_cast<int>(status), std::move(answer_.body), answer_.exceeded, std::move(answer_.headers)};
    }

    // Declared before the handles, which use them until they are cleaned up.
    AnswerBuffer answer_;
    char errorText_[CURL_ERROR_SIZE] = {};
    TextList headers_;
    TextList connectTo_;
    EasyHandle easy_{curl_easy_init(), curl_easy_cleanup};
    MultiHandle multi_{curl_multi_init(), curl_multi_cleanup};
    bool attached_ = false;
};

// Runs on a worker thread and touches nothing but its own arguments.
TransferOutcome performTransfer(
    const HttpRequest& request, const std::optional<CurlHttpTransport::TestRouting>& routing, std::stop_token lifetime)
{
    TransferOutcome outcome;
    try {
        CurlTransfer transfer(request, routing);
        outcome.response = transfer.perform(request.cancellation, lifetime);
    } catch (const HttpTransportError& error) {
        outcome.error = error;
    }
    // The worker's TLS state (its random generators) goes with the transfer.
    // Left to the thread's exit, it could still be alive when the process
    // ends, because a pool's threads are reported finished before their
    // thread-local storage is torn down.
    OPENSSL_thread_stop();
    return outcome;
}

} // namespace

CurlHttpTransport::CurlHttpTransport()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    workers_.setMaxThreadCount(workerLimit);
}

CurlHttpTransport::CurlHttpTransport(TestRouting routing)
    : CurlHttpTransport()
{
    routing_ = std::move(routing);
}

CurlHttpTransport::~CurlHttpTransport()
{
    lifetime_.request_stop();
    workers_.waitForDone();
    curl_global_cleanup();
}

QCoro::Task<HttpResponse> CurlHttpTransport::post(HttpRequest request)
{
    // Nothing of this object is used after the wait: it may be gone by then.
    auto outcome
        = co_await QtConcurrent::run(&workers_, performTransfer, std::move(request), routing_, lifetime_.get_token());
    if (outcome.error)
        throw *outcome.error;
    co_return std::move(outcome.response);
}

} // namespace tessimor
