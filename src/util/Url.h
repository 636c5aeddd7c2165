#ifndef UTIL_URL_H
#define UTIL_URL_H

#include <memory>

#include "util/Map.h"
#include "util/String.h"
#include "util/UrlEncoding.h"

namespace util {

/**
 * One URL held as its parts (scheme, host, path, query, fragment, without the
 * separators). The full text is rebuilt from the parts only when a setter has run
 * since it was last stored; the query's parameters are decoded on first demand.
 */
class Url {
public:
    Url();
    Url(const Url& other);
    ~Url();
    Url& operator=(const Url& other);

    /**
     * Splits text into the parts and stores text as the full text. Answers false for
     * a text without "://", with "://" at its start, with nothing after "://" or with
     * an empty host; the parts found until then stay in place.
     */
    bool parse(const String& text);

    /** Stores the full text as it is; the parts are not touched. */
    void setText(const String& text);

    const String& getScheme() const { return scheme; }
    const String& getHost() const { return host; }
    const String& getPath() const { return path; }
    const String& getQuery() const { return query; }
    const String& getFragment() const { return fragment; }

    void setScheme(const String& value);
    void setHost(const String& value);
    void setPath(const String& value);
    void setQuery(const String& value);
    void setFragment(const String& value);

    /** The full text, rebuilt from the parts when a setter has run since the last read. */
    String getText();

    /**
     * Looks up a form-decoded query parameter. Answers false (value empty) when the
     * query is empty or holds no such name.
     */
    bool getParameter(const String& name, String& value);

    /** Decodes the query into a fresh parameter map, replacing the old one. */
    void parseQueryParameters();

private:
    typedef Map<String, String> ParameterMap;

    bool stale;
    String text;
    String scheme;
    String host;
    String path;
    String query;
    String fragment;
    std::unique_ptr<ParameterMap> parameters;
};

} // namespace util

#endif
