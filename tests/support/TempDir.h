#ifndef BX_TESTS_SUPPORT_TEMPDIR_H
#define BX_TESTS_SUPPORT_TEMPDIR_H

#include <string>

namespace bxtest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes the text to path() + "/" + name (creating parent directories) and returns the path.
    std::string write(const std::string& name, const std::string& text) const;
    static std::string read(const std::string& path);

private:
    std::string path_;
};

}  // namespace bxtest

#endif
