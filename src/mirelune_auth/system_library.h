#pragma once
// A system library opened on its first use rather than at start-up. libcurl brings two dozen
// libraries with it (TLS, Kerberos, LDAP, IDN, ...) whose loading and constructors cost the
// launcher's start-up about as much as all of Qt's; a window that has not signed in yet sends
// no request and need not pay for them. POSIX only: Windows uses its own system DLLs.

#include <dlfcn.h>

#include <string>

namespace mirelune_auth::detail {

class SystemLibrary {
  public:
    // `soname` is the library's versioned name (the ABI the headers describe), looked up the
    // way the dynamic linker looks up a library the program was linked with.
    explicit SystemLibrary(const char* soname) : name_(soname) {
        handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) fail(dlerror());
    }
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;
    // Never closed: function pointers taken from it live as long as the process.
    ~SystemLibrary() = default;

    // Resolves `symbol` into `out` (typed as the header declares it). False, with error() set,
    // when the library is missing or lacks the symbol.
    template <class F>
    bool bind(const char* symbol, F*& out) {
        out = nullptr;
        if (!handle_) return false;
        void* address = dlsym(handle_, symbol);
        if (!address) {
            fail(dlerror());
            return false;
        }
        out = reinterpret_cast<F*>(address);
        return true;
    }

    bool ok() const { return error_.empty(); }
    // Why the library or one of its functions could not be had; empty when all went well.
    const std::string& error() const { return error_; }

  private:
    void fail(const char* why) {
        if (error_.empty())
            error_ = name_ + " could not be loaded: " + (why ? why : "unknown reason") + ".";
    }
    std::string name_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace mirelune_auth::detail
