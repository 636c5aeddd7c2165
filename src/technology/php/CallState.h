#ifndef BX_TECHNOLOGY_PHP_CALLSTATE_H
#define BX_TECHNOLOGY_PHP_CALLSTATE_H

#include <apr.h>

#include "php5/Values.h"
#include "agent/Attachment.h"
#include "technology/php/ArgumentWrapper.h"
#include "technology/php/common/PhpAgentUtils.h"
#include "util/ArrayList.h"

// One instrumented call's state, on the stack of the hook or replacement handler that runs it:
// what the sensors' callbacks give the call's records. Its attachments go when the call ends.
struct CallState {
    CallState(RetValAndArgsWrapperPool* pool, int level, const char* api) : wrapper(pool, level), apiName(api) {}
    ~CallState() { deleteAttachmentList(attachments); }
    CallState(const CallState&) = delete;
    CallState& operator=(const CallState&) = delete;

    util::ArrayList<agent::Attachment*>* attachments = nullptr;
    ArgumentWrapper wrapper;
    const char* apiName;
    zval** argumentTop = nullptr;
    zend_ulong argumentCount = 0;
    char report = 1;
    apr_int32_t entryId = -1;
};

#endif
