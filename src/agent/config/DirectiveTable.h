#ifndef BX_AGENT_CONFIG_DIRECTIVETABLE_H
#define BX_AGENT_CONFIG_DIRECTIVETABLE_H

#include <cstddef>
#include <cstdint>
#include <variant>

#include "util/String.h"

namespace util {
class Log;
}

namespace agent {
namespace config {

class Directive;

// One directive of an ini section and the field it fills: the section's reader is a table of
// these, as the option table is one of Option records. Name, conversion, default, bounds and
// target are data; only what a directive logs is code (report).
struct DirectiveField {
    enum Kind {
        TEXT,           // the value as it is
        REQUIRED_TEXT,  // as TEXT; an absent directive raises ConfigException
        SWITCH,         // "true" / "false" in any letter case
        NUMBER,         // a leading decimal number (Directive::getInt)
        SIZE,           // a number with an optional "kib" / "mib" unit (Directive::getSize)
        OCTAL,          // octal digits only (Unix mode bits)
        LOG_LEVEL,      // a number or a level name (Directive::getLogLevel)
        KNOWN_ONLY,     // registered with the file, read elsewhere or not at all
    };
    // What an absent directive does to the field.
    enum Absent {
        KEEP,         // the field keeps its value
        SET_DEFAULT,  // the default is stored
    };
    // What became of the directive, for report.
    enum Outcome {
        ABSENT,
        TAKEN,        // the value is stored
        UNPARSABLE,   // OCTAL only: not a number; the default is stored
        OUT_OF_RANGE, // converted, outside the bounds (or not converted, when bounds are set);
                      // the default is stored
    };
    typedef std::variant<std::monostate, util::String*, bool*, int32_t*, int64_t*, uint16_t*> Target;
    typedef void (*Report)(util::Log* log, const DirectiveField& field, Outcome outcome, const Directive* directive);

    const char* name;
    Kind kind;
    Target target;
    Absent absent;
    // The default of a number, size, switch (0 / 1) or log level, and of a text. A value that
    // cannot be converted gives the default, unless the field has bounds: then it is out of
    // range.
    int64_t defaultValue;
    const char* defaultText;
    // Inclusive bounds of a converted number; min > max means none.
    int64_t min;
    int64_t max;
    // Registered with the file (as a root directive) by registerDirectives.
    bool known;
    // Null for a directive that logs nothing.
    Report report;

    bool hasBounds() const noexcept { return min <= max; }
    // The number stored in the target (0 for a text target).
    int64_t storedNumber() const noexcept;
};

// Reads the fields in table order; find(name) gives the directive or null. Raises
// ConfigException for an absent REQUIRED_TEXT (the fields before it are read by then). A text
// from the file reaches the log only as a "%s" argument of the reports.
template <typename Find>
void readDirectiveFields(util::Log* log, const DirectiveField* fields, size_t count, Find find);

// Stores one directive (null: absent) into its field and reports the outcome.
void readDirectiveField(util::Log* log, const DirectiveField& field, const Directive* directive);

template <typename Find>
void readDirectiveFields(util::Log* log, const DirectiveField* fields, size_t count, Find find) {
    for (size_t i = 0; i < count; ++i) {
        if (fields[i].kind != DirectiveField::KNOWN_ONLY) {
            readDirectiveField(log, fields[i], find(fields[i].name));
        }
    }
}

}  // namespace config
}  // namespace agent

#endif
