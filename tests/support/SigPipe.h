#ifndef BX_TESTS_SUPPORT_SIGPIPE_H
#define BX_TESTS_SUPPORT_SIGPIPE_H

#include <functional>

namespace bxtest {

// For the child of a death test (EXPECT_EXIT with the "threadsafe" style): puts SIGPIPE back to
// its default action, which ends the process, runs the body on this thread and exits with the
// body's code. A body that lets a write raise SIGPIPE therefore ends "killed by SIGPIPE"; one
// that leaves SIGPIPE pending or blocked on this thread exits with 99.
[[noreturn]] void exitAfterWithDefaultSigPipe(const std::function<int()>& body);

}  // namespace bxtest

#endif
