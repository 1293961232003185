// HTTP over libcurl. Each request runs a private multi handle on the calling
// thread so that a stop token or an idle time-out ends it within a fraction of
// a second, and redirects are followed here, hop by hop, so that every hop
// passes the same address check and credentials and bodies stay with their
// host. Every body is counted as it arrives and the transfer ends as soon as
// it passes what the request accepts.
#include "platform/net/Http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/foundation/Paths.h"
#include "platform/foundation/Redaction.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr int kMaximumRedirects = 10;
// How much of an error answer's body a download keeps for the caller.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// A download's temporary file: prefix, owner's process id, "-", UUID, suffix.
constexpr std::string_view kPartialPrefix = ".download-";
constexpr std::string_view kPartialSuffix = ".partial";

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// ASCII only, whatever locale the program has set: URLs and header names
// are ASCII, and a locale must not change how they are compared or encoded.
char asciiLower(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return asciiLower(c); });
    return result;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

std::optional<std::string> urlPart(CURLU* handle, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    CurlString owned(raw);
    return std::string(owned.get());
}

std::optional<UrlParts> originOf(std::string_view url) {
    initialiseCurlOnce();
    UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = urlPart(handle.get(), CURLUPART_SCHEME);
    auto host = urlPart(handle.get(), CURLUPART_HOST);
    auto port = urlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host) return std::nullopt;
    return UrlParts{lowercased(*scheme), lowercased(*host), port.value_or("")};
}

// Refuses what this layer never sends: other schemes, and plain http to a
// host that is not this machine.
void checkURLAllowed(const std::string& url) {
    const auto parts = originOf(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
        throw NetError(NetError::Kind::other, "Unsupported URL: " + redactedURL(url));
    if (isPlainHttpToAnotherMachine(url))
        throw NetError(NetError::Kind::insecureURL,
                       "Plain http is allowed only for loopback addresses: " + redactedURL(url));
}

std::string resolveRedirect(const std::string& base, const std::string& location) {
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        throw NetError(NetError::Kind::other, "The server redirected to an invalid location.");
    auto resolved = urlPart(handle.get(), CURLUPART_URL);
    if (!resolved) throw NetError(NetError::Kind::other, "The server redirected to an invalid location.");
    return *resolved;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    const auto left = originOf(a);
    const auto right = originOf(b);
    return left && right && left->scheme == right->scheme && left->host == right->host && left->port == right->port;
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string proxyAddress(const ProxyEndpoint& endpoint) {
    const bool literalV6 = endpoint.host.find(':') != std::string::npos && endpoint.host.front() != '[';
    return "http://" + (literalV6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

std::string hexString(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string result;
    result.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        result.push_back(digits[bytes[i] >> 4]);
        result.push_back(digits[bytes[i] & 0x0F]);
    }
    return result;
}

// Where the body of one hop goes. A file sink writes only a successful final
// answer to disk; every other body is kept in memory, capped, or dropped.
struct BodySink {
    int fileDescriptor = -1;  // -1: the whole body goes to memory
    EVP_MD_CTX* digest = nullptr;
    std::function<void(std::int64_t, std::int64_t)> progress;
    std::int64_t limit = kDefaultMaximumBodyBytes;
    std::optional<std::int64_t> expectedSize;  // a download's; it is then the limit too
};

// The state of one hop, shared with libcurl's callbacks.
struct Hop {
    CURL* easy = nullptr;
    const BodySink* sink = nullptr;
    bool followRedirects = true;
    HttpResponse response;
    std::int64_t received = 0;
    std::chrono::steady_clock::time_point lastActivity;
    std::chrono::steady_clock::time_point lastProgress;
    curl_off_t lastDownloadNow = 0;
    curl_off_t lastUploadNow = 0;
    std::exception_ptr callbackError;
    std::int64_t answerBytes = 0;  // header lines and body so far
    std::optional<std::chrono::steady_clock::time_point> speedWindowStart;
    std::int64_t speedWindowBytes = 0;  // answerBytes when the window began
    std::optional<bool> bodyToFile;     // decided at the first body bytes
    std::string url;                    // for error texts, without credentials

    long currentStatus() const {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // True when, after the answer began, a whole window went by with fewer
    // bytes than the floor allows. Windows follow each other back to back.
    bool tooSlow(std::chrono::steady_clock::time_point now, std::chrono::duration<double> window) {
        if (answerBytes == 0) return false;
        if (!speedWindowStart) {
            speedWindowStart = now;
            speedWindowBytes = answerBytes;
            return false;
        }
        if (now - *speedWindowStart < window) return false;
        const bool slow = static_cast<double>(answerBytes - speedWindowBytes) <
                          static_cast<double>(kLowSpeedBytesPerSecond) * window.count();
        speedWindowStart = now;
        speedWindowBytes = answerBytes;
        return slow;
    }

    bool willFollow(long status) const {
        if (!followRedirects || !isRedirectStatus(status)) return false;
        return response.header("Location").has_value();
    }

    std::int64_t expectedLength() const {
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return length;
    }

    // Ends the transfer before a body grows past what the request accepts.
    void admit(std::int64_t already, std::size_t length) const {
        if (already + static_cast<std::int64_t>(length) <= sink->limit) return;
        if (sink->expectedSize)
            throw NetError(NetError::Kind::sizeMismatch, "The download of " + url + " is longer than its expected " +
                                                             std::to_string(*sink->expectedSize) + " bytes.");
        throw NetError(NetError::Kind::bodyTooLarge,
                       "The answer from " + url + " is longer than " + std::to_string(sink->limit) + " bytes.");
    }

    // An answer that announces another length than the one expected is
    // refused before its first byte is written.
    void checkAnnouncedLength() const {
        const std::int64_t announced = expectedLength();
        if (!sink->expectedSize || announced < 0 || announced == *sink->expectedSize) return;
        throw NetError(NetError::Kind::sizeMismatch, "The download of " + url + " announces " +
                                                         std::to_string(announced) + " bytes instead of the expected " +
                                                         std::to_string(*sink->expectedSize) + ".");
    }

    void reportProgress(bool force) {
        if (!sink->progress || !bodyToFile.value_or(false)) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - lastProgress < kProgressInterval) return;
        lastProgress = now;
        sink->progress(received, expectedLength());
    }
};

// libcurl's callbacks are C: an exception (a full disk, no memory, a progress
// handler that throws) is kept for the caller and the transfer is ended.
template <typename Body>
std::size_t guarded(Hop& hop, std::size_t failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        hop.callbackError = std::current_exception();
        return failure;
    }
}

std::size_t readHeader(Hop& hop, char* data, std::size_t size, std::size_t count) {
    const std::string_view line(data, size * count);
    hop.lastActivity = std::chrono::steady_clock::now();
    hop.answerBytes += static_cast<std::int64_t>(line.size());
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after an interim 1xx one): forget earlier headers.
        hop.response.headers.clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        hop.response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& hop = *static_cast<Hop*>(context);
    return guarded(hop, 0, [&] { return readHeader(hop, data, size, count); });
}

std::size_t readBody(Hop& hop, char* data, std::size_t size, std::size_t count) {
    const std::size_t length = size * count;
    hop.lastActivity = std::chrono::steady_clock::now();
    hop.answerBytes += static_cast<std::int64_t>(length);
    if (hop.sink->fileDescriptor < 0) {
        hop.admit(static_cast<std::int64_t>(hop.response.body.size()), length);
        hop.response.body.append(data, length);
        return length;
    }
    if (!hop.bodyToFile) {
        const long status = hop.currentStatus();
        hop.bodyToFile = status >= 200 && status <= 299;
        if (*hop.bodyToFile) hop.checkAnnouncedLength();
    }
    if (!*hop.bodyToFile) {
        if (!hop.willFollow(hop.currentStatus()) && hop.response.body.size() < kErrorBodyLimit)
            hop.response.body.append(data, std::min(length, kErrorBodyLimit - hop.response.body.size()));
        return length;
    }
    hop.admit(hop.received, length);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t result = ::write(hop.sink->fileDescriptor, data + written, length - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            throw fs::filesystem_error("cannot write the downloaded body",
                                       std::error_code(errno, std::generic_category()));
        }
        written += static_cast<std::size_t>(result);
    }
    if (hop.sink->digest != nullptr) EVP_DigestUpdate(hop.sink->digest, data, length);
    hop.received += static_cast<std::int64_t>(length);
    hop.reportProgress(false);
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& hop = *static_cast<Hop*>(context);
    return guarded(hop, CURL_WRITEFUNC_ERROR, [&] { return readBody(hop, data, size, count); });
}

int onTransferProgress(void* context, curl_off_t, curl_off_t downloadNow, curl_off_t, curl_off_t uploadNow) {
    auto& hop = *static_cast<Hop*>(context);
    if (downloadNow != hop.lastDownloadNow || uploadNow != hop.lastUploadNow) {
        hop.lastDownloadNow = downloadNow;
        hop.lastUploadNow = uploadNow;
        hop.lastActivity = std::chrono::steady_clock::now();
    }
    return 0;
}

NetError transportError(CURLcode code, const char* detail) {
    std::string description = curl_easy_strerror(code);
    if (detail != nullptr && *detail != '\0') description += " (" + trimmed(detail) + ")";
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return NetError(NetError::Kind::timedOut, "The request timed out.", code);
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return NetError(NetError::Kind::cannotConnect, description, code);
        default: return NetError(NetError::Kind::other, description, code);
    }
}

HeaderList buildHeaders(const HttpRequest& hop) {
    HeaderList list;
    auto append = [&list](const std::string& line) {
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        if (extended == nullptr) throw std::bad_alloc();
        static_cast<void>(list.release());
        list.reset(extended);
    };
    bool hasContentType = false;
    for (const auto& [name, value] : hop.headers) {
        if (equalsIgnoringCase(name, "Content-Type")) hasContentType = true;
        // "Name;" is libcurl's way of sending a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    const bool sendsBody = hop.method != "GET" && hop.method != "HEAD";
    if (sendsBody) {
        append("Expect:");
        if (!hasContentType) append("Content-Type:");
    }
    return list;
}

// Runs one request without following redirects.
void runHop(const HttpRequest& hop, const BodySink& sink, Hop& state, const std::stop_token& stop) {
    EasyHandle easy(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!easy || !multi) throw NetError(NetError::Kind::other, "The network layer could not start a request.");
    state.easy = easy.get();
    state.sink = &sink;
    state.followRedirects = hop.followRedirects;
    state.url = redactedURL(hop.url);
    state.lastActivity = std::chrono::steady_clock::now();

    std::array<char, CURL_ERROR_SIZE> errorText{};
    HeaderList headers = buildHeaders(hop);
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText.data());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Wrenly/0.1");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onTransferProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    const auto timeoutMs = static_cast<long>(std::max(1.0, hop.timeoutSeconds * 1000.0));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);

    if (hop.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, hop.body.data());
        if (hop.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    if (hop.proxies) {
        const auto parts = originOf(hop.url);
        const auto& endpoint = (parts && parts->scheme == "https") ? hop.proxies->https : hop.proxies->http;
        const std::string address = endpoint ? proxyAddress(*endpoint) : std::string();
        curl_easy_setopt(handle, CURLOPT_PROXY, address.c_str());  // libcurl copies it
    }

    curl_multi_add_handle(multi.get(), handle);
    std::stop_callback wake(stop, [&multi] { curl_multi_wakeup(multi.get()); });
    const auto idleLimit = std::chrono::duration<double>(hop.timeoutSeconds);
    const auto speedWindow = std::chrono::duration<double>(hop.lowSpeedWindowSeconds);
    int running = 1;
    std::optional<NetError> ended;
    while (running > 0) {
        if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
            ended = NetError(NetError::Kind::other, curl_multi_strerror(code));
            break;
        }
        if (running == 0) break;
        if (stop.stop_requested()) {
            ended = NetError(NetError::Kind::cancelled, "The request was cancelled.", CURLE_ABORTED_BY_CALLBACK);
            break;
        }
        if (std::chrono::steady_clock::now() - state.lastActivity > idleLimit) {
            ended = NetError(NetError::Kind::timedOut, "The request timed out.", CURLE_OPERATION_TIMEDOUT);
            break;
        }
        if (state.tooSlow(std::chrono::steady_clock::now(), speedWindow)) {
            char window[32];
            std::snprintf(window, sizeof window, "%g", hop.lowSpeedWindowSeconds);
            ended =
                NetError(NetError::Kind::timedOut,
                         "The server at " + state.url + " sent fewer than " + std::to_string(kLowSpeedBytesPerSecond) +
                             " bytes a second over " + window + " s; the request was ended.",
                         CURLE_OPERATION_TIMEDOUT);
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    CURLcode result = CURLE_OK;
    if (!ended) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
            if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), handle);
    if (state.callbackError) std::rethrow_exception(state.callbackError);
    if (ended) throw *ended;
    if (result != CURLE_OK) throw transportError(result, errorText.data());
    state.response.statusCode = state.currentStatus();
    state.reportProgress(true);
}

bool processIsRunning(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

bool looksLikeUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(text[i])))) return false;
    }
    return true;
}

// A transfer killed with its process leaves its temporary file behind, often
// most of a large model. Those of processes that no longer run go, and so do
// those whose name carries no owner (earlier builds named them that way).
void removeOrphanedPartials(const fs::path& folder) noexcept {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() <= kPartialPrefix.size() + kPartialSuffix.size() || !name.starts_with(kPartialPrefix) ||
            !name.ends_with(kPartialSuffix))
            continue;
        const std::string_view middle = std::string_view(name).substr(
            kPartialPrefix.size(), name.size() - kPartialPrefix.size() - kPartialSuffix.size());
        if (!looksLikeUuid(middle)) {
            const auto dash = middle.find('-');
            const std::string_view owner = middle.substr(0, dash);
            if (dash == std::string_view::npos || owner.empty() || owner.size() > 9 ||
                !std::all_of(owner.begin(), owner.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                !looksLikeUuid(middle.substr(dash + 1)))
                continue;
            if (processIsRunning(static_cast<pid_t>(std::stol(std::string(owner))))) continue;
        }
        std::error_code ignored;
        fs::remove(entry->path(), ignored);
    }
}

// Runs the request and its redirects; returns the final answer.
HttpResponse execute(const HttpRequest& request, const BodySink& sink, const std::stop_token& stop,
                     const std::function<void()>& beforeHop) {
    initialiseCurlOnce();
    HttpRequest hop = request;
    for (int redirects = 0;; ++redirects) {
        checkURLAllowed(hop.url);
        if (beforeHop) beforeHop();
        Hop state;
        runHop(hop, sink, state, stop);
        const auto location = state.response.header("Location");
        if (!hop.followRedirects || !isRedirectStatus(state.response.statusCode) || !location) {
            state.response.url = hop.url;
            return std::move(state.response);
        }
        if (redirects >= kMaximumRedirects)
            throw NetError(NetError::Kind::other, "The server redirected too many times.", CURLE_TOO_MANY_REDIRECTS);
        const std::string next = resolveRedirect(hop.url, *location);
        const long status = state.response.statusCode;
        const bool becomesGet =
            (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
        const bool staysHome = sameOrigin(hop.url, next);
        // A body (a user's text, say) goes only to the origin it was meant for;
        // the caller gets the redirect as the answer.
        if (!staysHome && !becomesGet && !hop.body.empty()) {
            state.response.url = hop.url;
            return std::move(state.response);
        }
        if (!staysHome) {
            // Credentials belong to the host they were meant for.
            std::erase_if(hop.headers, [](const auto& header) {
                return equalsIgnoringCase(header.first, "Authorization") || equalsIgnoringCase(header.first, "Cookie");
            });
        }
        if (becomesGet) {
            hop.method = "GET";
            hop.body.clear();
            std::erase_if(hop.headers, [](const auto& header) {
                return equalsIgnoringCase(header.first, "Content-Type") ||
                       equalsIgnoringCase(header.first, "Content-Length");
            });
        }
        hop.url = next;
    }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

NetError::NetError(Kind kind, std::string description, int curlCode)
    : std::runtime_error(std::move(description)), kind_(kind), curlCode_(curlCode) {}

HttpResponse performRequest(const HttpRequest& request, std::stop_token stop) {
    BodySink memory;
    memory.limit = request.maximumBodyBytes;
    return execute(request, memory, stop, {});
}

HttpResponse downloadToFile(const HttpRequest& request, const fs::path& destination,
                            std::function<void(std::int64_t, std::int64_t)> progress, std::stop_token stop,
                            std::optional<std::string> expectedSha256, std::optional<std::int64_t> expectedSize) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    removeOrphanedPartials(folder);
    std::optional<TemporaryFile> partial;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    if (!digest) throw std::bad_alloc();
    BodySink sink;
    sink.progress = std::move(progress);
    sink.digest = digest.get();
    sink.expectedSize = expectedSize;
    sink.limit = expectedSize.value_or(request.maximumBodyBytes);

    // Every hop starts from an empty file, so only the final answer's bytes
    // can ever reach the destination.
    const std::string partialPrefix = std::string(kPartialPrefix) + std::to_string(::getpid()) + "-";
    auto freshFile = [&] {
        partial.emplace(partialPrefix, std::string(kPartialSuffix), folder);
        sink.fileDescriptor = partial->descriptor();
        EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    };
    HttpResponse response = execute(request, sink, stop, freshFile);
    if (response.statusCode < 200 || response.statusCode > 299) return response;

    // A body cut short by a server that announced no length ends like a
    // complete one; only the expected size tells them apart.
    struct stat written {};
    if (::fstat(partial->descriptor(), &written) != 0)
        throw fs::filesystem_error("cannot inspect the downloaded body", partial->path(),
                                   std::error_code(errno, std::generic_category()));
    if (expectedSize && written.st_size != *expectedSize)
        throw NetError(NetError::Kind::sizeMismatch,
                       "The download of " + redactedURL(response.url) + " is " + std::to_string(written.st_size) +
                           " bytes long instead of the expected " + std::to_string(*expectedSize) + ".");

    std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
    unsigned int hashLength = 0;
    EVP_DigestFinal_ex(digest.get(), hash.data(), &hashLength);
    if (expectedSha256) {
        const std::string actual = hexString(hash.data(), hashLength);
        if (lowercased(*expectedSha256) != actual)
            throw NetError(NetError::Kind::checksumMismatch, "The download of " + redactedURL(response.url) +
                                                                 " does not match its SHA-256 checksum (expected " +
                                                                 *expectedSha256 + ", received " + actual + ").");
    }
    partial->close();
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(destination, ignored))) fs::remove_all(destination, ignored);
    fs::rename(partial->path(), destination);
    partial->keep();
    return response;
}

std::string percentEncodePathSegment(std::string_view segment) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(segment.size());
    for (const unsigned char c : segment) {
        if (isUnreserved(c)) {
            result.push_back(static_cast<char>(c));
        } else {
            result.push_back('%');
            result.push_back(digits[c >> 4]);
            result.push_back(digits[c & 0x0F]);
        }
    }
    return result;
}

std::string percentEncodePath(std::string_view path) {
    std::string result;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        result += percentEncodePathSegment(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return result;
        result.push_back('/');
        start = slash + 1;
    }
}

std::optional<URLParts> parseURL(std::string_view url) {
    initialiseCurlOnce();
    UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto scheme = urlPart(handle.get(), CURLUPART_SCHEME);
    auto host = urlPart(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    URLParts parts{lowercased(*scheme), lowercased(*host), std::nullopt};
    if (auto port = urlPart(handle.get(), CURLUPART_PORT)) parts.port = std::stoi(*port);
    return parts;
}

bool isLoopbackHost(std::string_view host) {
    std::string name;
    for (char c : host) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (name == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    in6_addr v6{};
    return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

bool isLoopbackURL(std::string_view url) {
    const auto parts = originOf(url);
    return parts && (parts->scheme == "http" || parts->scheme == "https") && isLoopbackHost(parts->host);
}

bool isPlainHttpToAnotherMachine(std::string_view url) {
    const auto parts = originOf(url);
    return parts && parts->scheme == "http" && !isLoopbackHost(parts->host);
}

std::string redactedURL(std::string_view url) {
    // Without a scheme the text may still begin with credentials, as in the
    // "user:password@host:port" form that proxy variables often hold.
    const auto information = addressUserInformation(url);
    if (!information) return std::string(url);
    return std::string(url.substr(0, information->begin)) + std::string(url.substr(information->end + 1));
}

}  // namespace platform
