/*
 * Turns addresses in the running process into image names, image bases and function names through
 * libdwfl. The constructor takes a snapshot of the mapped modules and symbolise() looks addresses
 * up in it. If the snapshot fails, the session pointer stays null and frames are left unchanged.
 */
#include "platform/diagnostics/Symbolizer.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::diagnostics {

struct Symbolizer::Impl {
    Dwfl_Callbacks callbacks{};
    char* debuginfoPath = nullptr;
    Dwfl* dwfl = nullptr;
};

Symbolizer::Symbolizer() : impl_(std::make_unique<Impl>()) {
    impl_->callbacks.find_elf = dwfl_linux_proc_find_elf;
    impl_->callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    impl_->callbacks.debuginfo_path = &impl_->debuginfoPath;
    // The session keeps the pointer to the callbacks, so they live in the heap-allocated Impl and
    // must outlast it; the destructor ends the session before impl_ is freed.
    impl_->dwfl = dwfl_begin(&impl_->callbacks);
    if (!impl_->dwfl) return;
    dwfl_report_begin(impl_->dwfl);
    const int rc = dwfl_linux_proc_report(impl_->dwfl, ::getpid());
    // dwfl_report_end comes first in the condition so that the report is closed even when reading
    // the map failed.
    if (dwfl_report_end(impl_->dwfl, nullptr, nullptr) != 0 || rc != 0) {
        dwfl_end(impl_->dwfl);
        impl_->dwfl = nullptr;
    }
}

Symbolizer::~Symbolizer() {
    if (impl_->dwfl) dwfl_end(impl_->dwfl);
}

bool Symbolizer::isReady() const {
    return impl_->dwfl != nullptr;
}

void Symbolizer::symbolise(StackFrame& frame, bool isReturnAddress) const {
    if (!impl_->dwfl || frame.address == 0) return;
    const Dwarf_Addr lookup = frame.address - (isReturnAddress ? 1 : 0);
    Dwfl_Module* module = dwfl_addrmodule(impl_->dwfl, lookup);
    if (!module) return;
    Dwarf_Addr start = 0;
    const char* name = dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (name) {
        std::string path(name);
        const auto slash = path.rfind('/');
        frame.image = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    frame.imageBase = static_cast<uintptr_t>(start);
    GElf_Off offset = 0;
    GElf_Sym symbol{};
    const char* symbolName = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
    if (symbolName && *symbolName) {
        frame.symbol = demangle(symbolName);
        // The offset found belongs to the lookup address, so the byte taken off is added back: for
        // a function at 0x1000 and return address 0x1005, the lookup at 0x1004 gives 4 and the
        // result is 5.
        frame.symbolOffset = static_cast<uintptr_t>(offset) + (frame.address - static_cast<uintptr_t>(lookup));
    }
}

void Symbolizer::symbolise(ThreadDump& dump) const {
    for (auto& thread : dump.threads)
        for (size_t i = 0; i < thread.frames.size(); ++i) symbolise(thread.frames[i], i > 0);
}

std::string demangle(const char* symbol) {
    if (!symbol) return {};
    int status = 0;
    char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    // Plain C names such as "main" do not demangle and come back as they are.
    if (status != 0 || !readable) return symbol;
    std::string text(readable);
    std::free(readable);
    return text;
}

}  // namespace platform::diagnostics
