/*
 * Probes an instance-metadata endpoint once, on a thread of its own. run calls probe, which
 * connects over plain TCP, sends one GET for the instance id, reads a single reply of at most
 * REPLY_SIZE bytes and passes it to parseReply. parseReply checks the status line, finds
 * Content-Length and cuts out the body. The results are published through atomics: connected_
 * first, then success_ and instanceId_, and done_ last. done_ is set under doneMutex_ and
 * signalled on doneChanged_, so waitDone wakes when the probe ends.
 */
#include "metrics/EC2Detector.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "util/Exceptions.h"
#include "util/SocketConnection.h"

namespace util {

namespace {

// A plain byte search that does not stop at NUL. It returns the first position where needle lies
// wholly inside [begin, end), or null when the range is shorter than needle or holds no match.
const char* findIn(const char* begin, const char* end, const char* needle) {
    const size_t needleLength = std::strlen(needle);
    if (static_cast<size_t>(end - begin) < needleLength) {
        return nullptr;
    }
    for (const char* at = begin; at + needleLength <= end; ++at) {
        if (std::memcmp(at, needle, needleLength) == 0) {
            return at;
        }
    }
    return nullptr;
}

// A non-empty run of decimal digits up to limit; false for anything else.
bool parseBoundedNumber(const char* at, const char* end, int64_t limit, int64_t& out) {
    int64_t value = 0;
    const char* p = at;
    while (p < end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        // The check runs after each digit, so value never passes limit*10+9 and cannot overflow;
        // with limit 64535, "64536" fails on its last digit.
        if (value > limit) {
            return false;
        }
        ++p;
    }
    // No leading digit at all, as in "Content-Length: x", fails.
    if (p == at) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

EC2Detector::EC2Detector(const CloudProbeSettings& settings)
    : settings_(settings), connected_(false), success_(false), done_(false) {}

EC2Detector::~EC2Detector() {}

bool EC2Detector::waitDone(int64_t microseconds) {
    std::unique_lock<std::mutex> lock(doneMutex_);
    // A negative wait counts as zero, so the call only tests done_; the predicate form also
    // absorbs spurious wakeups.
    doneChanged_.wait_for(lock, std::chrono::microseconds(microseconds > 0 ? microseconds : 0),
                          [this] { return done_.load(); });
    return done_.load();
}

void* EC2Detector::run(apr_thread_t* /*thread*/, void* /*argument*/) {
    apr_status_t status = STATUS_FAILED;
    try {
        status = probe();
    } catch (...) {
        // A thread body lets nothing out; the probe simply failed.
        status = STATUS_FAILED;
    }
    // success_ is stored before done_, so a reader that sees done_ set also sees the outcome.
    if (status == APR_SUCCESS) {
        success_.store(true);
    }
    {
        // done_ is set under the mutex that waitDone waits with, so the notification cannot fall
        // between a waiter's test and its sleep.
        std::lock_guard<std::mutex> lock(doneMutex_);
        done_.store(true);
    }
    doneChanged_.notify_all();
    return nullptr;
}

apr_status_t EC2Detector::probe() {
    SocketConnection connection(nullptr, settings_.host.c_str(), settings_.port, settings_.socketTimeout,
                                settings_.connectTimeout, 0x10000);
    try {
        connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
    } catch (const ConnectionError& e) {
        // A failed connect leaves connected_ false. An error code of 0 is mapped to STATUS_FAILED,
        // so a failure never reads as APR_SUCCESS.
        return e.getCode() != 0 ? e.getCode() : STATUS_FAILED;
    }
    connected_.store(true);
    apr_status_t status = APR_SUCCESS;
    try {
        String request("GET /latest/meta-data/instance-id HTTP/1.1\r\nHost: ");
        request.append(settings_.host).append("\r\n\r\n");
        size_t length = static_cast<size_t>(request.length());
        connection.sendExactOnce(request.c_str(), &length);

        char reply[REPLY_SIZE];
        size_t received = sizeof(reply);
        // Only one receive is made, so a reply split over several reads reaches parseReply partial
        // and fails or comes back STATUS_INCOMPLETE.
        status = connection.receiveOnce(reply, &received);
        if (status == APR_SUCCESS) {
            String body;
            status = parseReply(reply, received, &body);
            // An empty body still counts as success, but no id is stored and getInstanceId stays
            // null.
            if (status == APR_SUCCESS && !body.isEmpty()) {
                instanceId_.reset(new String(body));
            }
        }
    } catch (const ConnectionError& e) {
        status = e.getCode() != 0 ? e.getCode() : STATUS_FAILED;
    }
    // Reached on the normal path and after a ConnectionError, so the socket is closed before
    // either status is returned.
    connection.close();
    return status;
}

apr_status_t EC2Detector::parseReply(const char* reply, size_t length, String* body) {
    if (reply == nullptr) {
        return STATUS_FAILED;
    }
    const char* end = reply + length;
    // The status line ends at the first LF; a reply without one fails.
    const char* lineEnd = static_cast<const char*>(std::memchr(reply, '\n', length));
    if (lineEnd == nullptr) {
        return STATUS_FAILED;
    }
    // The status line without its CR.
    size_t statusLength = static_cast<size_t>(lineEnd - reply);
    if (statusLength > 0 && reply[statusLength - 1] == '\r') {
        --statusLength;
    }
    const char* const VERSION = "HTTP/1.";
    int64_t code = 0;
    // Example: "HTTP/1.1 200 OK" is 15 bytes before its CR, and the code is read from offset 9 up
    // to the space, giving 200. Any other code, or a status line of 10 bytes or fewer, fails.
    if (statusLength <= 10 || std::strncmp(reply, VERSION, std::strlen(VERSION)) != 0 ||
        !parseBoundedNumber(reply + 9, reply + statusLength, 999, code) || code != 200) {
        return STATUS_FAILED;
    }
    const char* const HEADER = "Content-Length: ";
    const char* header = findIn(lineEnd + 1, end, HEADER);
    if (header == nullptr) {
        return STATUS_FAILED;
    }
    int64_t contentLength = 0;
    if (!parseBoundedNumber(header + std::strlen(HEADER), end, MAX_CONTENT_LENGTH, contentLength)) {
        return STATUS_FAILED;
    }
    // The blank line is searched from the header on; when it is missing, the headers are taken as
    // cut off and STATUS_INCOMPLETE is returned.
    const char* blank = findIn(header, end, "\r\n\r\n");
    if (blank == nullptr) {
        return STATUS_INCOMPLETE;
    }
    const char* bodyStart = blank + 4;
    // A body shorter than Content-Length fails, and bytes beyond it are ignored: Content-Length 19
    // with 25 bytes after the blank line keeps the first 19.
    if (contentLength > end - bodyStart) {
        return STATUS_FAILED;
    }
    if (body != nullptr) {
        *body = String(bodyStart, static_cast<int>(contentLength));
    }
    return APR_SUCCESS;
}

}  // namespace util
