#ifndef BX_UTIL_SIGNAL_H
#define BX_UTIL_SIGNAL_H

namespace util {

// Operations on the calling thread's signal mask.
class Signal {
public:
    // Blocks the signal for this thread: true when this call blocked it, false when it was
    // blocked already (the mask is then left alone).
    static bool block(int signal);
    // Unblocks the signal for this thread; false when it was not blocked. With consumePending,
    // every instance pending for the signal is first taken and dropped, so it is not delivered
    // on unblocking. True when at least one pending instance was taken.
    static bool unblock(int signal, bool consumePending);

    static bool blockSigPipe();
    static bool unblockSigPipe(bool consumePending);

    // Keeps SIGPIPE blocked for the current thread while it lives, so writes to a closed peer
    // fail with EPIPE instead of ending the process. SIGPIPEs raised meanwhile are dropped
    // when it ends. Inside a region where SIGPIPE is already blocked it changes nothing.
    class AutoBlockSigPipe {
    public:
        AutoBlockSigPipe();
        virtual ~AutoBlockSigPipe();

        AutoBlockSigPipe(const AutoBlockSigPipe&) = delete;
        AutoBlockSigPipe& operator=(const AutoBlockSigPipe&) = delete;

        bool isBlockedHere() const noexcept { return blockedHere_; }

    private:
        bool blockedHere_;
    };
};

}  // namespace util

#endif
