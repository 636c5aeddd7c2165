#ifndef BX_TECHNOLOGY_WS_PUBLICSUFFIXLIST_H
#define BX_TECHNOLOGY_WS_PUBLICSUFFIXLIST_H

#include <apr_hash.h>

#include <cstddef>
#include <memory>

#include "util/AprPool.h"
#include "util/HashMap.h"
#include "util/HashSet.h"
#include "util/String.h"

namespace technology {
namespace ws {

// Derives the registrable domain of a host name (the name a cookie may be set for: one label
// below the public suffix) from a snapshot of the Public Suffix List.
//
// The rules stay in static tables; the sets only point at them. Lookups may come from any
// request thread: each set takes its own mutex around a lookup. The sets never change after
// construction.
class PublicSuffixList {
public:
    // Three tables of lower-case rule texts: ordinary rules ("co.uk"), wildcard rules without
    // their "*." ("kawasaki.jp" for "*.kawasaki.jp") and exception rules without their "!"
    // ("city.kawasaki.jp").
    struct RuleTables {
        const char* const* rules;
        size_t ruleCount;
        const char* const* wildcards;
        size_t wildcardCount;
        const char* const* exceptions;
        size_t exceptionCount;
    };

    // The snapshot compiled into the agent (generated from the system's list at build time).
    static const RuleTables& builtInTables();

    PublicSuffixList();
    // Uses other tables; they and their texts must outlive the object.
    explicit PublicSuffixList(const RuleTables& tables);
    ~PublicSuffixList();

    PublicSuffixList(const PublicSuffixList&) = delete;
    PublicSuffixList& operator=(const PublicSuffixList&) = delete;

    // The registrable domain, lower-cased; empty for "localhost", IP addresses, hosts that are
    // a public suffix themselves, single unknown labels and hosts with characters no host name
    // holds ("<", ">", '"', "|" and control characters).
    util::String getDomainForHost(const util::String& host) const;

private:
    using WildcardMap = util::HashMap<const char*, char, &apr_hashfunc_default>;

    // Declared in construction order; destroyed in reverse (the pool last).
    util::AprPool pool_;
    std::unique_ptr<util::HashSet<const char*>> rules_;
    std::unique_ptr<WildcardMap> wildcards_;
    std::unique_ptr<util::HashSet<const char*>> exceptions_;
};

}  // namespace ws
}  // namespace technology

#endif
