/*
 * Converts one directive of an ini section into a typed field. readDirectiveField chooses between
 * an absent, a converted and a refused value, and the helpers write through the field's variant
 * target, whatever pointer type it holds. An absent directive either leaves the target alone or
 * gets the default, except required text, which throws. A converted number is checked against the
 * field's bounds before it is stored, and each path that stores or declines ends in the field's
 * report, if it has one.
 */
#include "agent/config/DirectiveTable.h"

#include "agent/config/ConfigException.h"
#include "agent/config/Directive.h"

namespace agent {
namespace config {

namespace {

void storeNumber(const DirectiveField::Target& target, int64_t value) {
    // The value is cast to the target's width unchecked, so 70000 into a uint16_t target gives
    // 4464. A bool target takes any nonzero value as true, and a text or empty target stores
    // nothing.
    if (int32_t* const* p = std::get_if<int32_t*>(&target)) {
        **p = static_cast<int32_t>(value);
    } else if (int64_t* const* p = std::get_if<int64_t*>(&target)) {
        **p = value;
    } else if (uint16_t* const* p = std::get_if<uint16_t*>(&target)) {
        **p = static_cast<uint16_t>(value);
    } else if (bool* const* p = std::get_if<bool*>(&target)) {
        **p = value != 0;
    }
}

void storeText(const DirectiveField::Target& target, const util::String& text) {
    if (util::String* const* p = std::get_if<util::String*>(&target)) {
        **p = text;
    }
}

void storeDefault(const DirectiveField& field) {
    if (field.kind == DirectiveField::TEXT || field.kind == DirectiveField::REQUIRED_TEXT) {
        // A null defaultText stores an empty text, so the old text never survives a default.
        storeText(field.target, util::String(field.defaultText != nullptr ? field.defaultText : ""));
    } else {
        storeNumber(field.target, field.defaultValue);
    }
}

void report(util::Log* log, const DirectiveField& field, DirectiveField::Outcome outcome, const Directive* directive) {
    if (field.report != nullptr) {
        field.report(log, field, outcome, directive);
    }
}

}  // namespace

// Reads back through whichever pointer the target holds. A bool gives 1 or 0, and a text or empty
// target gives 0.
int64_t DirectiveField::storedNumber() const noexcept {
    if (int32_t* const* p = std::get_if<int32_t*>(&target)) {
        return **p;
    }
    if (int64_t* const* p = std::get_if<int64_t*>(&target)) {
        return **p;
    }
    if (uint16_t* const* p = std::get_if<uint16_t*>(&target)) {
        return **p;
    }
    if (bool* const* p = std::get_if<bool*>(&target)) {
        return **p ? 1 : 0;
    }
    return 0;
}

void readDirectiveField(util::Log* log, const DirectiveField& field, const Directive* directive) {
    if (directive == nullptr) {
        // Required text is checked before the keep-or-default rule, so its absence throws and
        // never reaches report.
        if (field.kind == DirectiveField::REQUIRED_TEXT) {
            util::String message;
            message.format("Directive '%s' missing in the ini file.", field.name);
            throw ConfigException(message);
        }
        if (field.absent == DirectiveField::SET_DEFAULT) {
            storeDefault(field);
        }
        report(log, field, DirectiveField::ABSENT, directive);
        return;
    }

    // With bounds, a value that does not convert is refused like one outside them.
    const int64_t fallback = field.hasBounds() ? field.min - 1 : field.defaultValue;
    int64_t value = 0;
    switch (field.kind) {
        case DirectiveField::TEXT:
        case DirectiveField::REQUIRED_TEXT:
            storeText(field.target, directive->getValue());
            report(log, field, DirectiveField::TAKEN, directive);
            return;
        case DirectiveField::SWITCH:
            value = directive->getBool(fallback != 0) ? 1 : 0;
            break;
        case DirectiveField::NUMBER:
            value = directive->getInt(static_cast<int32_t>(fallback));
            break;
        case DirectiveField::SIZE:
            value = directive->getSize(fallback);
            break;
        case DirectiveField::LOG_LEVEL:
            value = directive->getLogLevel(static_cast<int32_t>(fallback));
            break;
        case DirectiveField::OCTAL: {
            int parsed = 0;
            // An unparsable octal value stores the default at once, whatever the bounds. A parsed
            // one still goes through the bounds check below.
            if (!util::String::parseOctal(directive->getValue().c_str(), &parsed)) {
                storeDefault(field);
                report(log, field, DirectiveField::UNPARSABLE, directive);
                return;
            }
            value = parsed;
            break;
        }
        // Returns without storing or reporting, even when the directive is present.
        // readDirectiveFields never gets here, since it skips these fields.
        case DirectiveField::KNOWN_ONLY:
            return;
    }
    // Example: with bounds 1..65535 and the value "abc", getInt falls back to min - 1 = 0, which
    // is below min. The default is stored and OUT_OF_RANGE reported, not TAKEN with 0.
    if (field.hasBounds() && (value < field.min || value > field.max)) {
        storeDefault(field);
        report(log, field, DirectiveField::OUT_OF_RANGE, directive);
        return;
    }
    storeNumber(field.target, value);
    report(log, field, DirectiveField::TAKEN, directive);
}

}  // namespace config
}  // namespace agent
