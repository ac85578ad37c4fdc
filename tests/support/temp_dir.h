// A fresh temporary folder, removed afterwards; the process's working
// directory is moved there for its life. Header-only, for the tests and the
// benchmarks.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantor::testing {

// Ties a folder on disk to the life of an object: the constructor creates it and enters it, the
// destructor goes back and deletes it with its contents. The other methods resolve bare names
// against the folder's path. The working directory belongs to the whole process, so objects whose
// lives overlap must end in reverse order of creation.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantor-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` holds the real name only after this
        // call.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        oldCwd_ = std::filesystem::current_path().string();
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        // Errors go into `ec`, since an exception must not leave a destructor.
        std::error_code ec;
        std::filesystem::current_path(oldCwd_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string read(std::string_view name) const {
        // A file that can't be opened reads as an empty string, like an empty one.
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(std::string_view name) const { return std::filesystem::exists(file(name)); }
    // Every name in the folder but `keep`: what a write left behind.
    std::vector<std::string> namesBesides(std::string_view keep) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            std::string name = entry.path().filename().string();
            if (name != keep) names.push_back(std::move(name));
        }
        // The order is whatever the directory iterator gave.
        return names;
    }

private:
    std::string path_;
    std::string oldCwd_;
};

}  // namespace vantor::testing
