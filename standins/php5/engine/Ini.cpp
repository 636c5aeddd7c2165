// The ini registry: entries copied into EG(ini_directives), php.ini values applied at
// registration, runtime changes undone at request end.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "State.h"

namespace php5 {
namespace engine {

// Holds the php.ini settings keyed by name without the NUL. It is a function-local static, so it
// is built on first use.
std::map<std::string, std::string> &iniFile() {
  static std::map<std::string, std::string> settings;
  return settings;
}

namespace {
std::vector<char *> &ownedTexts() {
  static std::vector<char *> texts;
  return texts;
}
// Copies a php.ini value into plain heap memory that lives until iniShutdown, so entries can point
// at it without owning it.
char *keep(const std::string &text) {
  char *p = zend_strndup(text.data(), static_cast<unsigned>(text.size()));
  ownedTexts().push_back(p);
  return p;
}
}  // namespace

// Must run only after no entry still points at an applied php.ini value.
void iniShutdown(TSRMLS_D) {
  for (char *p : ownedTexts()) std::free(p);
  ownedTexts().clear();
}

// Restores every entry a request changed.
void iniRequestEnd(TSRMLS_D) {
  // Each changed entry's handler gets its saved original at the DEACTIVATE stage. Then the runtime
  // copy that zend_alter_ini_entry made is freed and the startup value and modifiability come
  // back.
  for (Bucket *p = EG(ini_directives)->pListHead; p; p = p->pListNext) {
    zend_ini_entry *e = static_cast<zend_ini_entry *>(p->pData);
    if (!e->modified) continue;
    if (e->on_modify) {
      e->on_modify(e, e->orig_value, e->orig_value_length, e->mh_arg1, e->mh_arg2, e->mh_arg3,
                   ZEND_INI_STAGE_DEACTIVATE TSRMLS_CC);
    }
    std::free(e->value);
    e->value = e->orig_value;
    e->value_length = e->orig_value_length;
    e->modifiable = e->orig_modifiable;
    e->modified = 0;
    e->orig_value = nullptr;
  }
}

}  // namespace engine
}  // namespace php5

namespace {
// name_length counts the NUL, like every string key in the hash table. If the directive table does
// not exist yet, nothing is found.
zend_ini_entry *findEntry(const char *name, zend_uint name_length) {
  TSRMLS_FETCH();
  zend_ini_entry *e = nullptr;
  if (!EG(ini_directives) || zend_hash_find(EG(ini_directives), name, name_length, reinterpret_cast<void **>(&e)) != SUCCESS) {
    return nullptr;
  }
  return e;
}
}  // namespace

extern "C" {

int zend_register_ini_entries(const zend_ini_entry *ini_entry, int module_number TSRMLS_DC) {
  for (const zend_ini_entry *p = ini_entry; p && p->name; ++p) {
    zend_ini_entry copy = *p;
    copy.module_number = module_number;
    zend_ini_entry *stored = nullptr;
    // A duplicate name unregisters every entry this module already added and fails the whole
    // registration.
    if (zend_hash_add(EG(ini_directives), p->name, p->name_length, &copy, sizeof copy,
                      reinterpret_cast<void **>(&stored)) != SUCCESS) {
      zend_unregister_ini_entries(module_number TSRMLS_CC);
      return FAILURE;
    }
    // The stored length includes the NUL, so one byte is dropped for the php.ini lookup.
    auto it = php5::engine::iniFile().find(std::string(p->name, p->name_length ? p->name_length - 1 : 0));
    bool applied = false;
    if (it != php5::engine::iniFile().end()) {
      char *value = php5::engine::keep(it->second);
      zend_uint length = static_cast<zend_uint>(it->second.size());
      if (!stored->on_modify || stored->on_modify(stored, value, length, stored->mh_arg1, stored->mh_arg2,
                                                  stored->mh_arg3, ZEND_INI_STAGE_STARTUP TSRMLS_CC) == SUCCESS) {
        stored->value = value;
        stored->value_length = length;
        applied = true;
      }
    }
    // If there is no php.ini value, or the handler rejected it, the handler still sees the
    // built-in default at the STARTUP stage.
    if (!applied && stored->on_modify) {
      stored->on_modify(stored, stored->value, stored->value_length, stored->mh_arg1, stored->mh_arg2,
                        stored->mh_arg3, ZEND_INI_STAGE_STARTUP TSRMLS_CC);
    }
  }
  return SUCCESS;
}

void zend_unregister_ini_entries(int module_number TSRMLS_DC) {
  Bucket *p = EG(ini_directives) ? EG(ini_directives)->pListHead : nullptr;
  while (p) {
    Bucket *next = p->pListNext;
    zend_ini_entry *e = static_cast<zend_ini_entry *>(p->pData);
    if (e->module_number == module_number) {
      // Only a modified entry owns its value, which is a runtime copy.
      if (e->modified) std::free(e->value);
      zend_hash_del(EG(ini_directives), e->name, e->name_length);
    }
    p = next;
  }
}

char *zend_ini_string_ex(char *name, zend_uint name_length, int orig, zend_bool *exists) {
  zend_ini_entry *e = findEntry(name, name_length);
  if (exists) *exists = e != nullptr;
  if (!e) return nullptr;
  // The original is returned only for an entry changed at runtime; otherwise the current value
  // already is the original.
  char *value = (orig && e->modified) ? e->orig_value : e->value;
  return value;
}

char *zend_ini_string(char *name, zend_uint name_length, int orig) {
  zend_bool exists = 0;
  char *value = zend_ini_string_ex(name, name_length, orig, &exists);
  if (!exists) return nullptr;
  // An existing entry with no value reads as "", while a missing entry reads as null.
  return value ? value : const_cast<char *>("");
}

long zend_ini_long(char *name, zend_uint name_length, int orig) {
  char *value = zend_ini_string_ex(name, name_length, orig, nullptr);
  // Base 0 means "0x10" gives 16, "010" gives 8, and "128M" stops at the suffix and gives 128.
  return value ? std::strtol(value, nullptr, 0) : 0;
}

int zend_alter_ini_entry(char *name, zend_uint name_length, char *new_value, zend_uint new_value_length,
                         int modify_type, int stage) {
  TSRMLS_FETCH();
  zend_ini_entry *e = findEntry(name, name_length);
  // modify_type must share a bit with the entry's modifiable mask.
  if (!e || !(e->modifiable & modify_type)) return FAILURE;
  char *copy = zend_strndup(new_value, new_value_length);
  if (e->on_modify && e->on_modify(e, copy, new_value_length, e->mh_arg1, e->mh_arg2, e->mh_arg3, stage TSRMLS_CC) !=
                          SUCCESS) {
    std::free(copy);
    return FAILURE;
  }
  // Only the first change saves the original, so later changes free the previous runtime copy and
  // the saved value stays the startup one.
  if (!e->modified) {
    e->orig_value = e->value;
    e->orig_value_length = e->value_length;
    e->orig_modifiable = e->modifiable;
    e->modified = 1;
  } else {
    std::free(e->value);
  }
  e->value = copy;
  e->value_length = new_value_length;
  return SUCCESS;
}

}  // extern "C"
