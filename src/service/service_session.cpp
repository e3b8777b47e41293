#include "service/service_session.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace orvanta {

// The cookie store (and the DNS cache) of one session, shared between the easy handles of
// every call made through it. curl asks for a lock per kind of shared data, so each kind has
// its own mutex and a DNS look-up never waits for a cookie update.
struct ServiceSession::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        if (data < CURL_LOCK_DATA_LAST) static_cast<Shared*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        if (data < CURL_LOCK_DATA_LAST) static_cast<Shared*>(user)->locks[data].unlock();
    }
};

ServiceSession::ServiceSession() : _shared(std::make_unique<Shared>()) {
    CURLSH* share = curl_share_init();
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, _shared.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    _shared->share = share;
}

// Every call detaches its easy handle before it returns, and the session is only destroyed
// once its last user lets it go, so no handle still uses the share here.
ServiceSession::~ServiceSession() {
    if (_shared->share != nullptr) curl_share_cleanup(_shared->share);
}

HttpResult ServiceSession::perform(const HttpRequest& request) {
    if (_shared->share == nullptr) {
        HttpResult result;
        result.error = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
        return result;
    }
    return detail::perform_transfer(request, _shared->share);
}

}  // namespace orvanta
