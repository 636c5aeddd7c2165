#ifndef BX_TECHNOLOGY_PHP_COMMON_CONNECTPASSWORDS_H
#define BX_TECHNOLOGY_PHP_COMMON_CONNECTPASSWORDS_H

// The database connect functions whose password argument is never captured as it is: a
// configured rule that captures their arguments gets "*****" in the password's place, whether
// or not the database sensor is enabled. The PostgreSQL connection string is masked by its own
// sensor (the password sits inside one text there).
namespace ConnectPasswords {

// The 0-based position of the password argument of the function (a method when the class name
// is non-null and non-empty), or -1 when the function is not a connect function of the table.
// Names are compared byte for byte, as the engine hands them over.
int position(const char* className, const char* function);

}  // namespace ConnectPasswords

#endif
