#include "service/failure_text.h"

#include <curl/curl.h>

#include <cerrno>
#include <initializer_list>
#include <memory>

namespace orvanta {
namespace {

// Winsock's numbers for the same failures: curl reports these on Windows, where <cerrno> has
// numbers of its own that no socket call returns.
constexpr long WSA_NETWORK_UNREACHABLE = 10051;
constexpr long WSA_CONNECTION_REFUSED = 10061;
constexpr long WSA_HOST_UNREACHABLE = 10065;

bool is_one_of(long value, std::initializer_list<long> values) {
    for (long each : values) {
        if (value == each) return true;
    }
    return false;
}

// The subject of a sentence: the host, or "el servidor" when it is not known.
std::string server(std::string_view host) {
    return host.empty() ? std::string("el servidor") : std::string(host);
}

// "de host", or "del servidor" when the host is not known.
std::string of_server(std::string_view host) {
    return host.empty() ? std::string("del servidor") : "de " + std::string(host);
}

// "15 segundos", "1 segundo", "2500 milisegundos": whole seconds read better, but a limit that
// is none is not rounded.
std::string duration_text(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    if (ms >= 1000 && ms % 1000 == 0) {
        const long long seconds = ms / 1000;
        return std::to_string(seconds) + (seconds == 1 ? " segundo" : " segundos");
    }
    return std::to_string(ms) + (ms == 1 ? " milisegundo" : " milisegundos");
}

// "64 KiB", "1 MiB", or the bytes when the size is no whole number of either.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t KIB = 1024;
    if (bytes >= KIB * KIB && bytes % (KIB * KIB) == 0) {
        return std::to_string(bytes / (KIB * KIB)) + " MiB";
    }
    if (bytes >= KIB && bytes % KIB == 0) return std::to_string(bytes / KIB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// curl names the proxy only in its text ("Could not resolve proxy: NAME"): a proxy of the
// environment is never known to the program.
std::string proxy_name(std::string_view curl_text) {
    constexpr std::string_view LEAD = "Could not resolve proxy: ";
    if (curl_text.substr(0, LEAD.size()) != LEAD) return {};
    std::string_view name = curl_text.substr(LEAD.size());
    const std::size_t end = name.find_first_of(" \t\r\n");
    return std::string(name.substr(0, end));
}

// A call through a proxy connects to the proxy, not to the server: a failed connection is the
// proxy's.
std::string connect_failure_text(const CurlFailure& failure) {
    const long error = failure.os_error;
    const std::string peer =
        failure.proxy.empty() ? server(failure.host) : "el proxy " + failure.proxy;
    if (is_one_of(error, {ECONNREFUSED, WSA_CONNECTION_REFUSED})) {
        return peer + " rechazó la conexión";
    }
    if (is_one_of(error, {EHOSTUNREACH, WSA_HOST_UNREACHABLE})) {
        return "no hay ruta hasta " + peer;
    }
    if (is_one_of(error, {ENETUNREACH, WSA_NETWORK_UNREACHABLE})) {
        return "no hay conexión con la red";
    }
    return "falló la conexión con " + peer;
}

std::string not_found_text(std::string_view kind, std::string_view name) {
    std::string text = "no se encontró " + std::string(kind);
    if (!name.empty()) text += " " + std::string(name);
    return text;
}

struct CurlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

}  // namespace

std::string curl_failure_text(const CurlFailure& failure) {
    const std::string& host = failure.host;
    switch (static_cast<CURLcode>(failure.code)) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return not_found_text("el servidor", host);
        case CURLE_COULDNT_RESOLVE_PROXY:
            return not_found_text("el proxy", proxy_name(failure.curl_text));
        case CURLE_COULDNT_CONNECT:
            return connect_failure_text(failure);
        case CURLE_PEER_FAILED_VERIFICATION:
            return "el certificado " + of_server(host) + " no es de confianza";
        case CURLE_SSL_CACERT_BADFILE:
            return "no se pudieron leer los certificados de confianza del sistema";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CLIENTCERT:
            return "falló la conexión segura (TLS) con " + server(host);
        case CURLE_TOO_MANY_REDIRECTS:
            return "demasiadas redirecciones desde " + server(host);
        case CURLE_SEND_ERROR:
            return "se cortó la conexión con " + server(host) + " al enviar la petición";
        case CURLE_RECV_ERROR:
            return "se cortó la conexión con " + server(host) + " al recibir la respuesta";
        case CURLE_GOT_NOTHING:
            return server(host) + " cerró la conexión sin responder";
        case CURLE_PARTIAL_FILE:
            return "la respuesta " + of_server(host) + " llegó incompleta";
        case CURLE_WEIRD_SERVER_REPLY:
            return "la respuesta " + of_server(host) + " no es HTTP";
        case CURLE_OPERATION_TIMEDOUT:
            return server(host) + " no respondió a tiempo";
        default:
            return failure.curl_text;
    }
}

std::string connect_limit_text(std::string_view host, std::chrono::milliseconds limit) {
    return server(host) + " no aceptó la conexión en " + duration_text(limit);
}

std::string idle_limit_text(std::string_view host, std::chrono::milliseconds limit) {
    return server(host) + " no envió datos durante " + duration_text(limit);
}

std::string call_limit_text(std::string_view host, std::chrono::milliseconds limit) {
    return server(host) + " no terminó de responder en " + duration_text(limit);
}

std::string reply_too_large_text(std::string_view host, std::size_t max_bytes) {
    return "la respuesta " + of_server(host) + " ocupa más de " + size_text(max_bytes);
}

std::string url_host(const std::string& url) {
    std::unique_ptr<CURLU, CurlDeleter> handle(curl_url());
    if (!handle) return {};
    // The URL is one curl has already worked on; its scheme may be any that curl knows.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return {};
    }
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return {};
    }
    std::string out(host);
    curl_free(host);
    char* port = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK && port != nullptr) {
        out += ':';
        out += port;
        curl_free(port);
    }
    return out;
}

}  // namespace orvanta
