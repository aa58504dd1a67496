/*
 * Runs the native sign-in as two coroutines joined by the browser's callback. runStart sends the
 * stored cookies and a fresh proof to the start endpoint, then opens the returned URL in the
 * secure browser. browserFinished checks the outcome. runExchange trades the callback code for a
 * session cookie, stores it and loads the return path. After every await, a step goes on only if
 * its UUID is still activeAttempt_ and the object still exists; errors reach the status through
 * fail.
 */
#include "NativeSignIn.h"

#include "NativeAuthAnswer.h"
#include "NativeAuthRules.h"
#include "ServiceOrigin.h"
#include "SessionCookie.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include <exception>

namespace tessimor {
namespace {

QString sentenceOf(const std::exception& failure)
{
    return QString::fromUtf8(failure.what());
}

// The user-facing sentence of whatever a step threw.
QString sentenceOf(std::exception_ptr failure)
{
    // Rethrowing is the only way to reach the object inside an exception_ptr; anything not derived
    // from std::exception gets the invalidCallback error's sentence.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return sentenceOf(error);
    } catch (...) {
        return QString::fromUtf8(NativeAuthError(NativeAuthError::invalidCallback).what());
    }
}

// The answer's Set-Cookie values; header names compare without regard to case.
QList<QByteArray> setCookieValues(const HttpResponse& response)
{
    // Every matching header is kept in header order, so an answer with several Set-Cookie lines
    // passes them all on.
    QList<QByteArray> values;
    for (const auto& header : response.headers)
        if (QByteArray::fromStdString(header.name).compare("Set-Cookie", Qt::CaseInsensitive) == 0)
            values.append(QByteArray::fromStdString(header.value));
    return values;
}

} // namespace

NativeSignIn::NativeSignIn(HttpTransport& transport, SecureBrowserSession& browser, QObject* parent)
    : QObject(parent)
    , transport_(transport)
    , browser_(browser)
{
}

HttpRequest NativeSignIn::makeRequest(std::string_view path)
{
    HttpRequest request;
    // Base URL and path are joined as plain text with nothing between them; both sign-in paths
    // begin with a slash.
    request.url = std::string(ServiceOrigin::baseURL) + std::string(path);
    request.headers = {
        {"Origin", std::string(ServiceOrigin::baseURL)},
        {"Content-Type", "application/json"},
        {"User-Agent", std::string(userAgent)},
    };
    request.timeout = requestTimeout;
    // An answer over this limit sets bodyExceededLimit, which is handed to
    // NativeAuthAnswer::decode.
    request.maximumAnswerBytes = NativeAuthAnswer::bodyLimit;
    return request;
}

void NativeSignIn::connect(const ConsoleSignIn& request)
{
    // A second connect while an attempt runs is ignored, as is one before any web view is set.
    if (authenticating_ || !webView_)
        return;
    if (!webView_->isInWindow()) {
        setStatus(noWindowSentence);
        return;
    }
    // A fresh UUID per attempt lets each later step tell its own attempt from a newer one, or from
    // a cancel, which resets activeAttempt_.
    const auto attempt = QUuid::createUuid();
    activeAttempt_ = attempt;
    setAuthenticating(true);
    setStatus(openingSentence);
    // Replaces any earlier stop source, so cancel only stops the latest task; an older task keeps
    // its own token.
    connectionTask_.emplace();
    // The task runs on by itself and frees itself when it ends.
    runStart(attempt, request, connectionTask_->get_token());
}

QCoro::Task<> NativeSignIn::runStart(QUuid attempt, ConsoleSignIn request, std::stop_token cancellation)
{
    // The QPointer becomes null if this object is destroyed during an await, so each resumption
    // checks it before touching members.
    const QPointer<NativeSignIn> self(this);
    try {
        const auto proof = NativeAuthProof::fresh();
        if (!webView_)
            throw NativeAuthError(NativeAuthError::invalidDestination);
        const auto cookies = co_await webView_->allCookies();
        if (!self)
            co_return;

        auto start = makeRequest(startPath);
        start.headers.push_back({"Cookie", SessionCookie::startRequestHeader(cookies).toStdString()});
        start.body = nlohmann::json{
            {"state", proof.state},
            {"challenge", proof.challenge()},
            {"mode", request.mode},
            {"inbox", request.inbox},
            {"requestEmail", request.requestEmail},
            {"returnPath", returnPath},
        }.dump();
        start.cancellation = cancellation;
        const auto response = co_await transport_.post(std::move(start));
        // A cancel during the post both resets the attempt and requests stop; either test ends the
        // task without touching the status.
        if (!self || !isCurrent(attempt) || cancellation.stop_requested())
            co_return;

        const auto answer = NativeAuthAnswer::decode(response.status, response.body, response.bodyExceededLimit);
        const auto url = answer.find("url");
        const auto browserURL = url != answer.end() && url->is_string()
            ? NativeAuthRules::browserStartURL(url->get<std::string>())
            : std::nullopt;
        if (!browserURL)
            throw NativeAuthError(NativeAuthError::invalidDestination);

        // Named, not temporaries of the awaited call, whose lifetime the compiler gets wrong.
        SecureBrowserSession::Completion completion = [self, attempt, proof](SecureBrowserSession::Outcome outcome) {
            if (self)
                self->browserFinished(attempt, proof, std::move(outcome));
        };
        // Set before start so that a cancel while the browser is opening also closes it.
        browserOpen_ = true;
        const bool started = co_await browser_.start(
            QString::fromStdString(*browserURL), QStringLiteral("tessimor"), std::move(completion));
        // The browser may have answered already, before the opener said it took the URL.
        if (!self || !isCurrent(attempt) || !browserOpen_)
            co_return;
        if (!started) {
            browserOpen_ = false;
            finish(browserNotOpenedSentence);
            co_return;
        }
        setStatus(inBrowserSentence);
    } catch (...) {
        // Also catches throws from the cookie read, the start request and the decoding; fail
        // changes nothing once the attempt is no longer current.
        if (self)
            fail(attempt, sentenceOf(std::current_exception()));
    }
}

void NativeSignIn::browserFinished(QUuid attempt, NativeAuthProof proof, SecureBrowserSession::Outcome outcome)
{
    // A result for an older or cancelled attempt is dropped, leaving status and browserOpen_ as
    // they are.
    if (!isCurrent(attempt))
        return;
    browserOpen_ = false;
    // Example: cancelledByUser shows "Connection cancelled. You can try again."; any other error
    // shows the browser-failed sentence; no error but no callback URL shows "Connection did not
    // finish."
    if (outcome.error != SecureBrowserSession::Outcome::none)
        return finish(outcome.error == SecureBrowserSession::Outcome::cancelledByUser ? browserCancelledSentence
                                                                                      : browserFailedSentence);
    if (!outcome.callbackURL)
        return finish(noCallbackSentence);
    // The task runs on by itself and frees itself when it ends.
    runExchange(attempt, *outcome.callbackURL, std::move(proof));
}

QCoro::Task<> NativeSignIn::runExchange(QUuid attempt, QString callbackURL, NativeAuthProof proof)
{
    const QPointer<NativeSignIn> self(this);
    try {
        const auto code = NativeAuthCallback::callbackCode(callbackURL.toStdString(), proof);
        auto exchange = makeRequest(exchangePath);
        exchange.body = nlohmann::json{{"code", code}, {"state", proof.state}, {"verifier", proof.verifier}}.dump();
        // No cancellation token goes with this request, so a cancel only makes the check below
        // drop its result.
        const auto response = co_await transport_.post(std::move(exchange));
        if (!self || !isCurrent(attempt))
            co_return;

        const auto answer = NativeAuthAnswer::decode(response.status, response.body, response.bodyExceededLimit);
        const auto path = answer.find("returnPath");
        // An empty answer, or one without a string returnPath, gives no destination, as does a
        // path returnURL refuses; both throw invalidDestination.
        const auto destination = !answer.empty() && path != answer.end() && path->is_string()
            ? NativeAuthRules::returnURL(path->get<std::string>())
            : std::nullopt;
        if (!destination || !webView_)
            throw NativeAuthError(NativeAuthError::invalidDestination);
        const auto cookie = SessionCookie::fromExchangeAnswer(setCookieValues(response));

        // The cookie is stored before the load, so the return page is requested with the new
        // session.
        co_await webView_->setCookie(cookie);
        if (!self || !isCurrent(attempt))
            co_return;
        // The view may have been unset during the await; an empty sentence clears the status on
        // success.
        if (webView_)
            webView_->load(QUrl(QString::fromStdString(*destination)));
        finish(QString());
    } catch (...) {
        if (self)
            fail(attempt, sentenceOf(std::current_exception()));
    }
}

void NativeSignIn::cancel()
{
    // Resetting the attempt first makes every pending step see itself as stale; the stop token
    // reaches only the start request.
    activeAttempt_.reset();
    if (connectionTask_)
        connectionTask_->request_stop();
    if (browserOpen_) {
        browser_.cancel();
        browserOpen_ = false;
    }
    setAuthenticating(false);
    setStatus(cancelledSentence);
}

void NativeSignIn::fail(const QUuid& attempt, const QString& sentence)
{
    if (isCurrent(attempt))
        finish(sentence);
}

void NativeSignIn::finish(const QString& sentence)
{
    activeAttempt_.reset();
    setAuthenticating(false);
    setStatus(sentence);
}

void NativeSignIn::setStatus(const QString& status)
{
    if (status_ == status)
        return;
    status_ = status;
    Q_EMIT statusChanged();
}

void NativeSignIn::setAuthenticating(bool authenticating)
{
    if (authenticating_ == authenticating)
        return;
    authenticating_ = authenticating;
    Q_EMIT authenticatingChanged();
}

} // namespace tessimor
