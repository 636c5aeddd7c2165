#ifndef BX_TECHNOLOGY_PHP_PHPREQUEST_H
#define BX_TECHNOLOGY_PHP_PHPREQUEST_H

#include <set>

#include "php5/Api.h"
#include "util/ArrayList.h"

// The start and the end of a request: the configuration brought up to date (and the thread's
// rules rebuilt after a change), the request's data and incoming trace tag read from the server
// variables, the path started with its root pseudo-method; at the end, after the engine has
// finished the script and its shutdown functions, the root pseudo-method closed with the memory
// attachment, the path ended and the report sent. Every path out of the request end releases
// what the request start created.
namespace phprequest {

// Request start (called by RINIT after the fork guard); always succeeds.
int initRequest(TSRMLS_D);
// The module's post-deactivate hook; always succeeds.
int postDeactivate();
// The request's document root from $_SERVER["DOCUMENT_ROOT"], resolved, without a trailing "/".
void readDocumentRoot(TSRMLS_D);
// Configured 1-based argument positions into 0-based indexes; a position 0 captures every
// argument and ends the list.
void addArgumentIndexes(std::set<int>& indexes, const util::ArrayList<int>& positions, bool& captureAll);

}  // namespace phprequest

#endif
