#pragma once
// A fresh folder under the system temp folder, removed with everything in it
// when the object goes. path() has no trailing "/".

#include <cstdint>
#include <string>

namespace sd::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes bytes to a file below the folder, creating parent folders.
    std::string Write(const std::string& relative, const std::string& bytes) const;
    // Creates a folder (and parents) below the folder.
    std::string MakeDir(const std::string& relative) const;

private:
    std::string path_;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadAll(const std::string& path);

// Why the system temp folder cannot take `bytes` more (too little free
// space there); empty when it can. For tests that write a lot, to skip with.
std::string TempSpaceShort(std::uintmax_t bytes);

} // namespace sd::test
