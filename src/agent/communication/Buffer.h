#ifndef BX_AGENT_COMMUNICATION_BUFFER_H
#define BX_AGENT_COMMUNICATION_BUFFER_H

#include <apr.h>

#include <exception>

namespace agent {
namespace communication {

// Root of the byte-buffer family. It holds no data; the nested exceptions are the only
// failures the buffers raise. Over- and underflow never grow a buffer: the caller decides.
class Buffer {
public:
    // Character-set tags that travel in front of every wire string.
    static constexpr apr_int16_t CCSID_ASCII = 367;
    static constexpr apr_int16_t CCSID_UTF16 = 1201;
    static constexpr apr_int16_t CCSID_UTF8 = 1209;

    virtual ~Buffer() = default;

    virtual apr_uint32_t position() const = 0;
    virtual apr_uint32_t limit() const = 0;
    virtual apr_uint32_t capacity() const = 0;
    virtual apr_uint32_t remaining() const = 0;

    // Common base of every damaged-data failure, so a reader can catch them all at once.
    // Never thrown itself; its text is the standard one.
    class BufferCorruptionException : public std::exception {
    public:
        BufferCorruptionException() noexcept = default;
    };

    // The texts are constants; they are referenced, never copied or formatted.
    class BufferOverflowException : public BufferCorruptionException {
    public:
        explicit BufferOverflowException(const char* message) noexcept : message_(message) {}
        const char* what() const noexcept override { return message_; }

    private:
        const char* message_;
    };

    // Carries where the failed read stood, for the log of whoever catches it.
    class BufferUnderflowException : public BufferCorruptionException {
    public:
        BufferUnderflowException(const char* message, apr_uint32_t position,
                                 apr_uint32_t limit) noexcept
            : message_(message), position_(position), limit_(limit) {}
        const char* what() const noexcept override { return message_; }
        apr_uint32_t getPosition() const noexcept { return position_; }
        apr_uint32_t getLimit() const noexcept { return limit_; }

    private:
        const char* message_;
        apr_uint32_t position_;
        apr_uint32_t limit_;
    };

    class IndexOutOfBoundsException : public BufferCorruptionException {
    public:
        explicit IndexOutOfBoundsException(const char* message) noexcept : message_(message) {}
        const char* what() const noexcept override { return message_; }

    private:
        const char* message_;
    };

    class UTFDataFormatException : public BufferCorruptionException {
    public:
        explicit UTFDataFormatException(const char* message) noexcept : message_(message) {}
        const char* what() const noexcept override { return message_; }

    private:
        const char* message_;
    };

    class ParityMismatchException : public BufferCorruptionException {
    public:
        explicit ParityMismatchException(const char* message) noexcept : message_(message) {}
        const char* what() const noexcept override { return message_; }

    private:
        const char* message_;
    };

    // Not a corruption: the temporary copy of a lenient-ASCII put could not be allocated.
    class OutOfMemoryException : public std::exception {
    public:
        explicit OutOfMemoryException(const char* message) noexcept : message_(message) {}
        const char* what() const noexcept override { return message_; }

    private:
        const char* message_;
    };
};

}  // namespace communication
}  // namespace agent

#endif
