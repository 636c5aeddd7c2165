#ifndef BX_METRICS_ERRORPROVIDER_H
#define BX_METRICS_ERRORPROVIDER_H

#include "util/ArrayList.h"
#include "util/String.h"

namespace util {

// A fixed number of error slots, one per metric: a slot holds the text of the metric's last
// failure, the empty text meaning "no error". A value type: copies carry their slots along.
class ErrorProvider {
public:
    explicit ErrorProvider(int count);
    virtual ~ErrorProvider();

    ErrorProvider(const ErrorProvider& other) = default;
    ErrorProvider& operator=(const ErrorProvider& other) = default;

    // The slot's text, or null when it holds none. An index outside the slots raises
    // OutOfRangeException.
    virtual const char* getError(int index) const;

    void setError(int index, const char* text);
    void clearError(int index) { setError(index, ""); }
    bool hasError(int index) const { return getError(index) != nullptr; }
    int getErrorCount() const { return static_cast<int>(errors.size()); }

protected:
    ArrayList<String> errors;
};

}  // namespace util

#endif
