/*
 * Probes endpoint URLs concurrently through libcurl's multi interface. check adds one HEAD-only
 * transfer per URL, drives all of them to completion, and maps each finished transfer to OK,
 * UNAVAILABLE or CERT_CHK_FAILED, keyed by its URL text. Each Transfer owns its easy handle,
 * detaches it from the shared multi handle when destroyed, and is reached from libcurl through
 * CURLOPT_PRIVATE. The single-URL check wraps the list form. trace serves as libcurl's debug
 * callback and logs info and header lines, masked and with credential headers dropped.
 */
#include "bootstrap/util/UrlAvailability.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bootstrap/EndpointUrl.h"
#include "bootstrap/util/TransportException.h"
#include "util/Log.h"

namespace util {

namespace {

struct MultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};

// An easy handle that leaves its multi handle before it is cleaned up.
struct Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    bool added = false;
    std::string url;

    // Detaches from the multi handle before cleanup so the multi never holds a cleaned-up easy
    // handle. added is true only after a successful add.
    ~Transfer() {
        if (added) {
            curl_multi_remove_handle(multi, easy);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value, const char* name) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK) {
        throw CurlException(std::string("unable to set ") + name, code);
    }
}

void checkMulti(CURLMcode code, const char* context) {
    if (code != CURLM_OK) {
        throw CurlmException(context, code);
    }
}

// Whatever the peer accepts, nothing below TLS 1.2 is spoken.
CURLcode restrictProtocols(CURL*, void* context, void*) {
    SSL_CTX* ssl = static_cast<SSL_CTX*>(context);
    // SSL_CTX_set_min_proto_version answers 1 on success. Any other result fails the transfer with
    // CURLE_SSL_CIPHER, and the URL ends as UNAVAILABLE.
    return SSL_CTX_set_min_proto_version(ssl, TLS1_2_VERSION) == 1 ? CURLE_OK : CURLE_SSL_CIPHER;
}

int traceCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* log) {
    return UrlAvailability::trace(handle, static_cast<int>(type), data, size, log);
}

// Header lines that carry credentials are never shown, whatever the debug switches say.
bool isSecretHeader(const std::string& line) {
    // Compared case-insensitively on the name and its colon, so the whole line, value included, is
    // dropped.
    static const char* const names[] = {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"};
    for (const char* name : names) {
        const size_t n = std::strlen(name);
        if (line.size() >= n && strncasecmp(line.c_str(), name, n) == 0) {
            return true;
        }
    }
    return false;
}

std::string trim(const std::string& text) {
    const char* space = " \t\r\n";
    const size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos) {
        return std::string();
    }
    // Example: "  ab \r" has begin 2 and last non-space 3, giving length 2 and "ab".
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

}  // namespace

UrlAvailability::UrlAvailability(const String& proxy, const String& caFile, const bool& verbose, Log* log)
    : proxy_(proxy), caFile_(caFile), verbose_(verbose), log_(log) {}

const char* UrlAvailability::statusName(int status) {
    switch (status) {
        case OK:
            return "OK";
        case UNAVAILABLE:
            return "UNAVAILABLE";
        case CERT_CHK_FAILED:
            return "CERT_CHK_FAILED";
        default:
            // Any other value, such as -1, is named INVALID.
            return "INVALID";
    }
}

int UrlAvailability::trace(void* handle, int type, char* data, size_t size, void* user) {
    Log* log = static_cast<Log*>(user);
    // Always answers 0, as libcurl expects from a debug callback. With no log, DEBUG disabled or
    // no data, nothing is written.
    if (log == nullptr || !log->isEnabled(Log::DEBUG) || data == nullptr) {
        return 0;
    }
    const char* prefix;
    switch (type) {
        case CURLINFO_TEXT:
            prefix = "";
            break;
        case CURLINFO_HEADER_IN:
            prefix = "< ";
            break;
        case CURLINFO_HEADER_OUT:
            prefix = "> ";
            break;
        // Data and TLS payload types are skipped, so bodies and handshake bytes never reach the
        // log.
        default:
            return 0;
    }
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    // Folds the handle address to 32 bits to tag each transfer's lines. Example:
    // 0x00007f123456789a gives 0x7f12 ^ 0x3456789a = 0x34560788.
    const unsigned folded = static_cast<unsigned>((address >> 32) ^ (address & 0xFFFFFFFFu));
    // An outgoing head arrives as one block: each line is judged, and shown, on its own.
    const std::string block(data, size);
    size_t begin = 0;
    while (begin < block.size()) {
        size_t end = block.find('\n', begin);
        if (end == std::string::npos) {
            end = block.size();
        }
        // trim drops the '\r' of a header line. begin then moves past the '\n'; a block without a
        // final '\n' ends at its size.
        const std::string line = trim(block.substr(begin, end - begin));
        begin = end + 1;
        if (line.empty() || isSecretHeader(line)) {
            continue;
        }
        const String masked = EndpointUrl::maskForLog(String(line.c_str()));
        log->log(Log::DEBUG, "[cURL/%08x] %s%s", folded, prefix, masked.c_str());
    }
    return 0;
}

std::map<std::string, UrlAvailability::Status> UrlAvailability::check(const ArrayList<String>& urls,
                                                                      int64_t limitMicros) {
    // Declared before transfers, so it is destroyed after them, and every easy handle has left it
    // before curl_multi_cleanup.
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) {
        throw TransportException("unable to initialize cURL");
    }
    // Converts microseconds to milliseconds, truncating: 2,500,000 gives 2500. Below 1000 it gives
    // 0, which libcurl reads as no transfer timeout.
    const long limitMs = static_cast<long>(limitMicros / 1000);
    std::vector<std::unique_ptr<Transfer>> transfers;
    for (const String& url : urls) {
        std::unique_ptr<Transfer> transfer(new Transfer);
        transfer->multi = multi.get();
        transfer->url = url.c_str();
        transfer->easy = curl_easy_init();
        if (transfer->easy == nullptr) {
            throw TransportException("unable to initialize cURL");
        }
        CURL* easy = transfer->easy;
        checkMulti(curl_multi_add_handle(multi.get(), easy), "unable to multi_add_handle");
        // Set right after the add and before any option, so if a setOption throws, the destructor
        // still removes and cleans up the handle.
        transfer->added = true;
        // Held through unique_ptr, so the Transfer does not move as the vector grows. The
        // CURLOPT_PRIVATE pointer and the URL buffer therefore stay valid.
        transfers.push_back(std::move(transfer));
        const Transfer& t = *transfers.back();

        setOption(easy, CURLOPT_PROXY, proxy_.c_str(), "PROXY");
        // NOBODY makes each probe a HEAD request; NOSIGNAL keeps libcurl from using signals for
        // its timeouts.
        setOption(easy, CURLOPT_NOBODY, 1L, "NOBODY");
        setOption(easy, CURLOPT_NOSIGNAL, 1L, "NOSIGNAL");
        if (!caFile_.isEmpty()) {
            setOption(easy, CURLOPT_CAINFO, caFile_.c_str(), "CAINFO");
        }
        setOption(easy, CURLOPT_FOLLOWLOCATION, 1L, "FOLLOWLOCATION");
        setOption(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS, "MAXREDIRS");
        setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https", "PROTOCOLS_STR");
        setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "REDIR_PROTOCOLS_STR");
        setOption(easy, CURLOPT_URL, t.url.c_str(), "URL");
        setOption(easy, CURLOPT_PRIVATE, static_cast<void*>(const_cast<Transfer*>(&t)), "PRIVATE");
        setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, limitMs, "CONNECTTIMEOUT_MS");
        setOption(easy, CURLOPT_TIMEOUT_MS, limitMs, "TIMEOUT_MS");
        setOption(easy, CURLOPT_FORBID_REUSE, 1L, "FORBID_REUSE");
        // Peer and host verification are always on, with CAINFO set only when a CA file is given.
        // A verification failure is what later becomes CERT_CHK_FAILED.
        setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L, "SSL_VERIFYPEER");
        setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L, "SSL_VERIFYHOST");
        setOption(easy, CURLOPT_SSL_CIPHER_LIST, "HIGH", "SSL_CIPHER_LIST");
        setOption(easy, CURLOPT_SSL_CTX_FUNCTION, &restrictProtocols, "SSL_CTX_FUNCTION");
        setOption(easy, CURLOPT_VERBOSE, verbose_ ? 1L : 0L, "VERBOSE");
        setOption(easy, CURLOPT_DEBUGDATA, static_cast<void*>(log_), "DEBUGDATA");
        setOption(easy, CURLOPT_DEBUGFUNCTION, &traceCallback, "DEBUGFUNCTION");
    }

    int running = 0;
    checkMulti(curl_multi_perform(multi.get(), &running), "unable to multi_perform");
    // Waits up to 100 ms for activity between performs until no transfer is running. Any multi
    // error throws, and the unique_ptrs clean up.
    while (running > 0) {
        checkMulti(curl_multi_wait(multi.get(), nullptr, 0, 100, nullptr), "unable to multi_wait");
        checkMulti(curl_multi_perform(multi.get(), &running), "unable to multi_perform");
    }

    std::map<std::string, Status> result;
    int left = 0;
    // Drains every queued message. Only CURLMSG_DONE messages with a readable private pointer
    // produce entries.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        char* privateData = nullptr;
        if (curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData) != CURLE_OK ||
            privateData == nullptr) {
            continue;
        }
        const Transfer* transfer = reinterpret_cast<const Transfer*>(privateData);
        Status status;
        // Redirects are followed up to MAX_REDIRECTS, so the final response decides. A 2xx such as
        // 204 is OK; a final 404, or any transfer error other than failed verification, is
        // UNAVAILABLE.
        if (message->data.result == CURLE_PEER_FAILED_VERIFICATION) {
            status = CERT_CHK_FAILED;
        } else if (message->data.result != CURLE_OK) {
            status = UNAVAILABLE;
        } else {
            long code = 0;
            const CURLcode got = curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &code);
            if (got != CURLE_OK) {
                throw CurlException("unable to get RESPONSE_CODE", got);
            }
            status = code >= 200 && code <= 299 ? OK : UNAVAILABLE;
        }
        // Keyed by URL text, so a URL given twice yields one entry, from whichever transfer is
        // read last.
        result[transfer->url] = status;
    }
    return result;
}

UrlAvailability::Status UrlAvailability::check(const String& url, int64_t limitMicros) {
    ArrayList<String> one;
    one.add(url);
    const std::map<std::string, Status> result = check(one, limitMicros);
    const auto found = result.find(url.c_str());
    // A URL whose transfer never reported completion counts as UNAVAILABLE.
    return found == result.end() ? UNAVAILABLE : found->second;
}

}  // namespace util
