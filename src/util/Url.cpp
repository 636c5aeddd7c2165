/*
 * Keeps a URL both as its full text and as its parts, and the stale flag tells which one is
 * current. setText and parse leave the text current, each part setter marks it stale, and getText
 * rebuilds and stores the text from the parts on its next read. Query parameters are decoded into
 * a map only on the first getParameter after the query changes. setQuery and parse drop that map,
 * so it is rebuilt from the new query.
 */
#include "util/Url.h"

#include "util/ArrayList.h"

namespace util {

namespace {

// Parameter maps start small: a request URL carries few parameters.
const int PARAMETER_BUCKETS = 4;

} // namespace

Url::Url() : stale(true) {
}

// Starts stale, then takes every field from other, including its stale flag.
Url::Url(const Url& other) : stale(true) {
    *this = other;
}

Url::~Url() {
}

Url& Url::operator=(const Url& other) {
    if (this == &other) {
        return *this;
    }
    stale = other.stale;
    text = other.text;
    scheme = other.scheme;
    host = other.host;
    path = other.path;
    query = other.query;
    fragment = other.fragment;
    if (other.parameters) {
        // Same bucket count, every entry copied in bucket and list order.
        parameters.reset(new ParameterMap(*other.parameters));
    } else {
        parameters.reset();
    }
    return *this;
}

void Url::setText(const String& value) {
    text = value;
    stale = false;
}

void Url::setScheme(const String& value) {
    scheme = value;
    stale = true;
}

void Url::setHost(const String& value) {
    host = value;
    stale = true;
}

void Url::setPath(const String& value) {
    path = value;
    stale = true;
}

void Url::setQuery(const String& value) {
    query = value;
    // Dropping the map makes the next getParameter decode the new query.
    parameters.reset();
    stale = true;
}

void Url::setFragment(const String& value) {
    fragment = value;
    stale = true;
}

bool Url::parse(const String& value) {
    // setText clears stale, so after parse getText answers value itself rather than a text rebuilt
    // from the parts.
    setText(value);
    scheme = String();
    host = String();
    path = String();
    query = String();
    fragment = String();
    parameters.reset();

    String c(value);
    // Everything after the first '#' is the fragment, so a '/', '?' or "://" after it is never
    // looked at.
    const int hash = c.indexOf('#');
    if (hash >= 0) {
        fragment = c.substring(hash + 1);
        c = c.substring(0, hash);
    }

    const int separator = c.indexOf(String("://"));
    if (separator <= 0) {
        return false;
    }
    scheme = c.substring(0, separator);
    const int s = separator + 3;
    const int length = c.length();

    // The host runs to the first '/' after the scheme; a '?' ends it only when no
    // '/' follows at all.
    int questionMark = -1;
    int e = c.indexOf('/', s);
    if (e < 0) {
        questionMark = c.indexOf('?', s);
        if (questionMark < 0) {
            if (s >= length) {
                return false;
            }
            host = c.substring(s);
            path = String("/");
            return true;
        }
        e = questionMark;
    }
    if (e == s) {
        return false;
    }
    host = c.substring(s, e);

    if (questionMark < 0) {
        questionMark = c.indexOf('?', e);
    }
    path = c.substring(e, questionMark < 0 ? length : questionMark);
    if (path.length() == 0) {
        path = String("/");
    }
    if (questionMark >= 0) {
        query = c.substring(questionMark + 1);
    }
    return true;
}

String Url::getText() {
    if (stale) {
        String rebuilt(scheme);
        rebuilt.append("://");
        rebuilt.append(host);
        rebuilt.append(path);
        if (query.length() > 0) {
            rebuilt.append('?');
            rebuilt.append(query);
        }
        if (fragment.length() > 0) {
            rebuilt.append('#');
            rebuilt.append(fragment);
        }
        setText(rebuilt);
    }
    return text;
}

void Url::parseQueryParameters() {
    // The map is built in a local and moved in only at the end, so an exception while decoding
    // leaves the previous map in place.
    std::unique_ptr<ParameterMap> map(new ParameterMap(PARAMETER_BUCKETS));

    ArrayList<String> pieces;
    query.split("&", true, pieces);
    ArrayList<String> parts;
    for (size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].split('=', false, parts);
        if (parts.size() == 1) {
            // A piece without '=' stores its name with an empty value.
            map->put(urlDecode(parts[0]), String());
        } else if (parts.size() == 2) {
            map->put(urlDecode(parts[0]), urlDecode(parts[1]));
        }
        // More than one '=' makes the piece ambiguous: it is left out.
    }
    parameters = std::move(map);
}

bool Url::getParameter(const String& name, String& value) {
    value = String();
    // An empty query answers false without building a map.
    if (query.length() == 0) {
        return false;
    }
    if (!parameters) {
        parseQueryParameters();
    }
    const String* found = parameters->get(name);
    if (found == nullptr) {
        return false;
    }
    value = *found;
    return true;
}

} // namespace util
