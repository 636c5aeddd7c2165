/*
 * Computes the per-scan process values: a copied pid table, and counts per pattern and per command
 * word. Each keeps an error message that stands in for the value while hasError is set, and reset
 * returns either one to the not-set error with empty maps. The toString helpers render every map
 * through one template that joins the entries.
 */
#include "metrics/ProcessMetricValues.h"

namespace util {

namespace {

const char* const NOT_SET = "Metric value not set!";

// Entries appear in the map's own iteration order, and the two callables give the key and value
// texts.
template <typename MapT, typename KeyText, typename ValueText>
String mapText(const MapT& map, KeyText keyText, ValueText valueText) {
    String text("{ ");
    bool first = true;
    for (const auto& entry : map) {
        if (!first) {
            text.append(", ");
        }
        first = false;
        text.append(keyText(entry.first));
        text.append(": ");
        text.append(valueText(entry.second));
    }
    text.append(" }");
    return text;
}

String intText(int value) { return String::valueOf(value); }

String sameText(const String& value) { return value; }

}  // namespace

void ProcessMetricBase::reset() {
    errorMessage = NOT_SET;
    hasError = true;
}

bool ProcessMetricInfo::update(const ProcessTable& table) {
    // The message is reset before the copy, and the answer is hasError as that leaves it.
    setErrorMessage(String());
    // The copy is skipped when the table passed in is this object's own.
    if (&table != &processes) {
        processes = table;
    }
    return hasError;
}

void ProcessMetricInfo::reset() {
    ProcessMetricBase::reset();
    // Swapping with a fresh table drops the old entries.
    ProcessTable(16).swap(processes);
}

String ProcessMetricInfo::toString(bool maskSecrets) const {
    if (hasError) {
        return errorMessage;
    }
    return util::toString(processes, maskSecrets);
}

String ProcessMetricCount::commandWord(const String& commandLine) {
    const int blank = commandLine.indexOf(' ');
    // A leading blank at index 0, or no blank at all, gives the whole line: "java -jar x" gives
    // "java", and " x" stays " x".
    if (blank >= 1) {
        return commandLine.substring(0, blank);
    }
    return commandLine;
}

bool ProcessMetricCount::update(const ProcessTable& table) {
    setErrorMessage(String());
    for (const auto& entry : table) {
        const ProcessInfo& process = entry.second;
        const String word = commandWord(process.commandLine);
        // A process that matches two patterns is counted under each. Example: two processes "java
        // ..." matching "j*" give PatternCounts {j*: 2} and PatternProcessCounts {j*: {java: 2}},
        // and a second update without reset doubles both.
        for (const String& pattern : process.matchedPatterns) {
            const int* count = PatternCounts.get(pattern);
            PatternCounts.put(pattern, count != nullptr ? *count + 1 : 1);

            const CountMap* present = PatternProcessCounts.get(pattern);
            // get gives only a const pointer, so the inner map is copied out, incremented and put
            // back whole.
            CountMap perCommand = present != nullptr ? *present : CountMap(16);
            const int* wordCount = perCommand.get(word);
            perCommand.put(word, wordCount != nullptr ? *wordCount + 1 : 1);
            PatternProcessCounts.put(pattern, perCommand);
        }
    }
    return hasError;
}

void ProcessMetricCount::reset() {
    ProcessMetricBase::reset();
    CountMap(16).swap(PatternCounts);
    NestedCountMap(16).swap(PatternProcessCounts);
}

String ProcessMetricCount::toString() const {
    if (hasError) {
        return errorMessage;
    }
    String text;
    text.format("ProcessMetricCount: { PatternCounts : %s, PatternProcessCounts : %s }",
                util::toString(PatternCounts).c_str(), util::toString(PatternProcessCounts).c_str());
    return text;
}

String toString(const ProcessTable& map, bool maskSecrets) {
    return mapText(map, intText, [maskSecrets](const ProcessInfo& process) { return process.toString(maskSecrets); });
}

String toString(const Map<String, int>& map) { return mapText(map, sameText, intText); }

String toString(const Map<String, Map<String, int> >& map) {
    return mapText(map, sameText, [](const Map<String, int>& inner) { return util::toString(inner); });
}

}  // namespace util
