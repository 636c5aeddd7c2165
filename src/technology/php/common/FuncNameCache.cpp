/*
 * Owns the FuncName records of compiled op arrays in one of two modes. Outside map mode they pile
 * up in a list that each dropCompiledFiles frees. In map mode they are keyed by op array and
 * indexed by a hash of their file name, and only the files marked by addCompiledFile lose their
 * records. The mode can change while records are held, so clearing and destruction walk both
 * containers.
 */
#include "technology/php/common/FuncNameCache.h"

#include <cstdint>

#include "technology/ws/WebserverDebugFlags.h"

// An all-ones address, used as a marker distinct from null.
const Whitelist::Configure* const FuncName::NO_RULE =
    reinterpret_cast<const Whitelist::Configure*>(~static_cast<uintptr_t>(0));

FuncNameCache::FuncNameCache()
    : opcodesMap_(10), fileOpcodes_(10), compiledFiles_(10), mapMode_(false), reservedIndex_(DEFAULT_RESERVED_INDEX) {
    records_.reserve(1000);
}

FuncNameCache::~FuncNameCache() {
    // Both containers are emptied whatever the mode: the mode may have changed since a record
    // was stored.
    for (FuncName* record : records_) {
        delete record;
    }
    for (const auto& entry : opcodesMap_) {
        delete entry.second;
    }
}

uint64_t FuncNameCache::hashFileName(const char* fileName) {
    uint64_t hash = 0;
    if (fileName == nullptr) {
        return hash;
    }
    for (const char* p = fileName; *p != '\0'; ++p) {
        // A base-131 polynomial over the bytes, each sign-extended, wrapping modulo 2^64; null and
        // empty names give 0. Example: "ab" gives 97*131+98 = 12805.
        hash = hash * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
    }
    return hash;
}

std::vector<const FuncName*> FuncNameCache::heldRecords() const {
    std::vector<const FuncName*> held(records_.begin(), records_.end());
    for (const auto& entry : opcodesMap_) {
        held.push_back(entry.second);
    }
    return held;
}

// Only records stored in map mode can be found; records in the list are never looked up.
FuncName* FuncNameCache::find(const void* opcodes) const {
    const auto found = opcodesMap_.find(opcodes);
    return found != opcodesMap_.end() ? found->second : nullptr;
}

void FuncNameCache::remember(const void* opcodes, FuncName* record, const char* fileName) {
    if (!mapMode_) {
        records_.push_back(record);
        return;
    }
    const auto inserted = opcodesMap_.emplace(opcodes, record);
    if (!inserted.second) {
        // A second record for one op array (its slot was cleared by someone else): the older
        // one goes, so nothing is held twice or lost.
        delete inserted.first->second;
        inserted.first->second = record;
        return;
    }
    // Only a new op array enters the file index, so the index holds each op array once.
    fileOpcodes_.emplace(hashFileName(fileName), opcodes);
}

void FuncNameCache::clear() {
    for (FuncName* record : records_) {
        delete record;
    }
    records_.clear();
    for (const auto& entry : opcodesMap_) {
        delete entry.second;
    }
    opcodesMap_.clear();
    fileOpcodes_.clear();
    compiledFiles_.clear();
}

void FuncNameCache::dropCompiledFiles() {
    if (mapMode_) {
        for (uint64_t hash : compiledFiles_) {
            // Every op array under the hash goes, including those of another file whose name has
            // the same hash.
            const auto range = fileOpcodes_.equal_range(hash);
            for (auto it = range.first; it != range.second; ++it) {
                const auto found = opcodesMap_.find(it->second);
                if (found != opcodesMap_.end()) {
                    delete found->second;
                    opcodesMap_.erase(found);
                }
            }
            fileOpcodes_.erase(hash);
        }
        compiledFiles_.clear();
    }
    // Records stored outside map mode belong to op arrays that end with the request.
    for (FuncName* record : records_) {
        delete record;
    }
    records_.clear();
}

void FuncNameCache::addCompiledFile(const char* fileName) {
    // Outside map mode, or with the flag set, the file is never marked, so its map records stay
    // until clear.
    if (mapMode_ && !technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION)) {
        compiledFiles_.insert(hashFileName(fileName));
    }
}
