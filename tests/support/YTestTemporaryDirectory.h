#pragma once

// A fresh directory for one test, removed with everything in it when the owner goes (also what the
// test left unreadable or unwritable).

#include <string>

namespace ytest {

class TemporaryDirectory {
public:
    // A directory "<tmp>/<prefix>-XXXXXX" (mode 0755, so that an unprivileged child can reach it),
    // <tmp> being TMPDIR or /tmp. With `innerName` the directory handed out is a child of that
    // name (tests of path handling use names with spaces and non-ASCII characters).
    explicit TemporaryDirectory(const std::string& prefix = "ytest", const char* innerName = nullptr);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    // The path of `name` inside it.
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    std::string operator/(const std::string& name) const { return path(name); }
    // Writes `contents` to `name` inside it; the file's path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::string m_base;
    std::string m_path;
};

}  // namespace ytest
