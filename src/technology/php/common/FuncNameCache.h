#ifndef BX_TECHNOLOGY_PHP_COMMON_FUNCNAMECACHE_H
#define BX_TECHNOLOGY_PHP_COMMON_FUNCNAMECACHE_H

#include <apr.h>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "technology/php/common/Whitelist.h"

// What the executor hook knows of one function: its names and the rule the whitelist found.
// The texts point into engine memory (the op array's names) and are not owned.
struct FuncName {
    // The rule; null = not looked up yet; NO_RULE = looked up, nothing matched.
    const Whitelist::Configure* functors = nullptr;
    const char* fileName = nullptr;
    const char* className = nullptr;
    const char* functionName = nullptr;
    apr_int32_t includeKind = 0;  // 0 function or eval, 1 include, 2 include_once, 3 require, 4 require_once
    apr_int32_t methodId = 0;
    bool methodIdSet = false;
    apr_uint32_t methodGeneration = 0;  // the autosensor's method-map generation methodId was registered in

    static const Whitelist::Configure* const NO_RULE;
    bool hasRule() const { return functors != nullptr && functors != NO_RULE; }
};

// The thread's records, attached to each function's op array in one slot of the engine's
// per-function reserved array. Without a shared opcode cache every request compiles its files
// anew, so the records go at each request end. With one (map mode) op arrays outlive requests:
// the records are also keyed by opcode address, and a request end drops only those of files the
// request compiled. One thread owns an instance; callers skip the cache while the debug flag
// that suppresses opcode manipulation is set.
class FuncNameCache {
public:
    static constexpr apr_int32_t DEFAULT_RESERVED_INDEX = 3;

    FuncNameCache();
    ~FuncNameCache();
    FuncNameCache(const FuncNameCache&) = delete;
    FuncNameCache& operator=(const FuncNameCache&) = delete;

    // Anything with reserved[] and opcodes, as the engine's op array has.
    template <typename OpArray>
    FuncName* lookup(OpArray* opArray) {
        void*& slot = opArray->reserved[reservedIndex_];
        FuncName* record = static_cast<FuncName*>(slot);
        if (record == nullptr && mapMode_) {
            record = find(opArray->opcodes);
            slot = record;
        }
        return record;
    }
    template <typename OpArray>
    void store(OpArray* opArray, FuncName* record, const char* fileName) {
        remember(opArray->opcodes, record, fileName);
        opArray->reserved[reservedIndex_] = record;
    }

    // A record of an op array that ends with the request whatever the mode (eval'd code, which no
    // opcode cache keeps): its opcode address may come back for other code in a later request.
    template <typename OpArray>
    void storeForRequest(OpArray* opArray, FuncName* record) {
        records_.push_back(record);
        opArray->reserved[reservedIndex_] = record;
    }

    void clear();
    void dropCompiledFiles();
    void addCompiledFile(const char* fileName);

    bool getMapMode() const { return mapMode_; }
    void setMapMode(bool on) { mapMode_ = on; }
    apr_int32_t getReservedIndex() const { return reservedIndex_; }
    void setReservedIndex(apr_int32_t index) { reservedIndex_ = index; }
    size_t size() const { return opcodesMap_.size() + records_.size(); }

    // The records held now (diagnostics).
    std::vector<const FuncName*> heldRecords() const;

    // The file-name hash: hash * 131 + each byte taken as a signed char, in unsigned 64 bits.
    static uint64_t hashFileName(const char* fileName);

private:
    FuncName* find(const void* opcodes) const;
    void remember(const void* opcodes, FuncName* record, const char* fileName);

    std::unordered_map<const void*, FuncName*> opcodesMap_;
    std::unordered_multimap<uint64_t, const void*> fileOpcodes_;
    std::unordered_set<uint64_t> compiledFiles_;
    bool mapMode_;
    std::vector<FuncName*> records_;
    apr_int32_t reservedIndex_;
};

#endif
