#include "service/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "service/failure_text.h"

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;

// Enough for any redirect chain the service uses; a loop ends as a failure instead of hanging.
constexpr long MAX_REDIRECTS = 10;
// Every call of the program speaks HTTP; a redirect to ftp://, file:// or any other scheme that
// libcurl knows is refused rather than followed.
constexpr const char* ALLOWED_PROTOCOLS = "http,https";
// curl calls the progress callback at least once a second while a transfer runs.
constexpr std::chrono::milliseconds CALL_LIMIT_BACKSTOP{1000};
// The longest wait for socket activity between two looks at the limits, as curl_easy_perform
// waits.
constexpr int POLL_MS = 1000;

static_assert(LIBCURL_VERSION_NUM >= 0x075500,
              "libcurl 7.85 or newer: CURLOPT_PREREQFUNCTION and CURLOPT_PROTOCOLS_STR");

// --- The transfer ---------------------------------------------------------------------------

struct TransferState {
    std::string body;
    std::size_t max_body_bytes = 0;
    std::chrono::milliseconds idle_timeout{0};
    std::chrono::milliseconds call_limit{0};
    Clock::time_point started = Clock::now();
    Clock::time_point last_byte = Clock::now();
    // Set once a connection exists: the set-up before it has its own limit (connect_timeout),
    // and the idle clock only runs from then on.
    bool connected = false;
    bool cut_long_reply = false;
    bool cut = false;
    bool idle_expired = false;
    bool call_expired = false;
    bool too_large = false;
};

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    const size_t room = state->max_body_bytes - state->body.size();
    if (bytes > room) {
        // What is kept is all that will be shown; reading on would only cost time.
        if (state->cut_long_reply) {
            state->body.append(data, room);
            state->cut = true;
        } else {
            state->too_large = true;
        }
        return 0;  // anything but `bytes` makes curl abort the transfer
    }
    state->body.append(data, bytes);
    state->last_byte = Clock::now();
    return bytes;
}

// Header bytes are reply data too: a server that sends headers and then stalls is idle from
// its last header line on. curl hands over whole lines only; the bytes of a line that is still
// coming are seen by the transfer loop (run_transfer).
size_t on_header_data(char*, size_t size, size_t count, void* user) {
    static_cast<TransferState*>(user)->last_byte = Clock::now();
    return size * count;
}

// Called once a connection is made (or reused), right before each request is sent, also the
// request of a redirect: the wait for its reply starts now.
int on_request_ready(void* user, char*, char*, int, int) {
    auto* state = static_cast<TransferState*>(user);
    state->connected = true;
    state->last_byte = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<TransferState*>(user);
    const Clock::time_point now = Clock::now();
    if (now - state->started >= state->call_limit) {
        state->call_expired = true;
        return 1;
    }
    if (state->connected && now - state->last_byte > state->idle_timeout) {
        state->idle_expired = true;
        return 1;
    }
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

std::string full_url(const HttpRequest& request) {
    if (request.query.empty()) return request.url;
    const char separator = request.url.find('?') == std::string::npos ? '?' : '&';
    return request.url + separator + form_encode(request.query);
}

// Returns false when the list could not be built (out of memory).
bool build_header_list(const HttpRequest& request, HeaderList& list) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
    if (request.method == HttpRequest::Method::Post) {
        lines.push_back("Content-Type: " + request.content_type);
        lines.emplace_back("Expect:");  // no 100-continue round trip before the body
    }
    for (const std::string& line : lines) {
        // Appending returns the list's head, which only changes from null to the first item.
        curl_slist* head = curl_slist_append(list.get(), line.c_str());
        if (head == nullptr) return false;
        if (!list) list.reset(head);
    }
    return true;
}

void set_method(CURL* handle, const HttpRequest& request) {
    if (request.method == HttpRequest::Method::Post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
}

void set_transfer_callbacks(CURL* handle, TransferState& state) {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_data);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_data);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &on_request_ready);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &state);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

// Certificate and host checks stay at curl's default (on); nothing here turns them off. False
// when the protocols cannot be restricted: such a call is not made at all.
bool set_connection_options(CURL* handle, const HttpRequest& request, char* error_buffer) {
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // several threads call at once
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    // The progress callback ends the call at its limit, at curl's next look at the clock (about
    // once a second at the latest); curl's own limit, a little later, only backs it up for a
    // phase in which the callback is not called.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>((request.call_limit + CALL_LIMIT_BACKSTOP).count()));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    return curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS) == CURLE_OK;
}

// An IPv6 address is bracketed in a proxy URL; a host name or IPv4 address is not.
std::string proxy_host(const std::string& host) {
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

void set_proxy(CURL* handle, const ProxyRoute& route) {
    switch (route.kind) {
        case ProxyRoute::Kind::CurlsOwn:
            return;
        case ProxyRoute::Kind::Direct:
            // An empty proxy is "none", whatever the environment says.
            curl_easy_setopt(handle, CURLOPT_PROXY, "");
            return;
        case ProxyRoute::Kind::Http:
            curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
            break;
        case ProxyRoute::Kind::Socks5:
            // The proxy resolves the name: behind one, the local resolver may know no outside
            // names at all.
            curl_easy_setopt(handle, CURLOPT_PROXYTYPE,
                             static_cast<long>(CURLPROXY_SOCKS5_HOSTNAME));
            break;
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy_host(route.host).c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(route.port));
    if (!route.user.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, route.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, route.password.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    }
}

// The proxy that failure texts name: the one this call chose, none when curl chose by itself.
std::string chosen_proxy(const ProxyRoute& route) {
    const bool through_proxy =
        route.kind == ProxyRoute::Kind::Http || route.kind == ProxyRoute::Kind::Socks5;
    return through_proxy ? route.address() : std::string();
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

CURLcode finished_code(CURLM* multi) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_FAILED_INIT;
}

// curl_easy_perform's own loop, which also tells the idle clock about every wait that ends with
// socket activity: a status line or header that arrives one byte at a time reaches no callback
// until it is whole, and is no idle peer all the same.
CURLcode run_transfer(CURL* handle, TransferState& state) {
    MultiHandle multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            code = finished_code(multi.get());
            break;
        }
        int active = 0;
        if (curl_multi_poll(multi.get(), nullptr, 0, POLL_MS, &active) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (active > 0) state.last_byte = Clock::now();
    }
    curl_multi_remove_handle(multi.get(), handle);
    return code;
}

void use_share(CURL* handle, void* curl_share) {
    if (curl_share == nullptr) return;
    curl_easy_setopt(handle, CURLOPT_SHARE, static_cast<CURLSH*>(curl_share));
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
}

// The host of the URL the transfer was at when it failed: after redirects, the last one.
std::string failing_host(CURL* handle, const std::string& url) {
    const char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr) {
        return url_host(effective);
    }
    return url_host(url);
}

std::string failure_detail(CURL* handle, CURLcode code, const TransferState& state,
                           const char* error_buffer, const HttpRequest& request,
                           const std::string& url, const ProxyRoute& route) {
    const std::string host = failing_host(handle, url);
    // curl's own limit backs up the callback's and means the same.
    const bool over_call_limit =
        state.call_expired ||
        (code == CURLE_OPERATION_TIMEDOUT && Clock::now() - state.started >= request.call_limit);
    if (over_call_limit) return call_limit_text(host, request.call_limit);
    if (state.idle_expired) return idle_limit_text(host, request.idle_timeout);
    if (state.too_large) return reply_too_large_text(host, request.max_reply_bytes);
    // A connect timeout that ends the call before the call limit.
    if (code == CURLE_OPERATION_TIMEDOUT && !state.connected) {
        return connect_limit_text(host, request.connect_timeout);
    }
    CurlFailure failure;
    failure.code = code;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &failure.os_error);
    failure.host = host;
    failure.proxy = chosen_proxy(route);
    failure.curl_text =
        without_url_queries(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
    // The host comes from a parsed URL and holds no query; the whole text passes the rule
    // again all the same, since it is what the user sees.
    return without_url_queries(curl_failure_text(failure));
}

HttpResult failed(std::string detail) {
    HttpResult result;
    result.error = std::move(detail);
    return result;
}

HttpResult completed_result(CURL* handle, TransferState& state) {
    HttpResult result;
    result.completed = true;
    result.body = std::move(state.body);
    result.cut = state.cut;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    const char* content_type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK &&
        content_type != nullptr) {
        result.charset = charset_of(content_type);
    }
    return result;
}

}  // namespace

HttpRequest get_request(std::string url, FormFields query) {
    HttpRequest request;
    request.method = HttpRequest::Method::Get;
    request.url = std::move(url);
    request.query = std::move(query);
    return request;
}

HttpRequest post_json_request(std::string url, std::string json_body) {
    HttpRequest request;
    request.method = HttpRequest::Method::Post;
    request.url = std::move(url);
    request.body = std::move(json_body);
    request.content_type = "application/json";
    return request;
}

HttpRequest post_form_request(std::string url, const FormFields& fields) {
    HttpRequest request;
    request.method = HttpRequest::Method::Post;
    request.url = std::move(url);
    request.body = form_encode(fields);
    request.content_type = "application/x-www-form-urlencoded";
    return request;
}

HttpResult http_perform(const HttpRequest& request) {
    return detail::perform_transfer(request, nullptr);
}

namespace detail {

HttpResult perform_transfer(const HttpRequest& request, void* curl_share) {
    EasyHandle handle(curl_easy_init());
    HeaderList headers;
    if (!handle || !build_header_list(request, headers)) {
        return failed(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    char error_buffer[CURL_ERROR_SIZE] = {};
    TransferState state;
    state.max_body_bytes = request.max_reply_bytes;
    state.idle_timeout = request.idle_timeout;
    state.call_limit = request.call_limit;
    state.cut_long_reply = request.cut_long_reply;

    const std::string url = full_url(request);
    const ProxyRoute route = request.proxy ? *request.proxy : system_proxy_route(url);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    if (!set_connection_options(handle.get(), request, error_buffer)) {
        return failed(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    }
    set_method(handle.get(), request);
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    set_transfer_callbacks(handle.get(), state);
    use_share(handle.get(), curl_share);
    set_proxy(handle.get(), route);

    state.started = Clock::now();
    const CURLcode code = run_transfer(handle.get(), state);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && state.cut)) {
        return failed(failure_detail(handle.get(), code, state, error_buffer, request, url, route));
    }
    return completed_result(handle.get(), state);
}

}  // namespace detail
}  // namespace orvanta
