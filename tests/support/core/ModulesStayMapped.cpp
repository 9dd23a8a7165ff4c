/*
 * In AddressSanitizer builds, opens a fixed list of libraries with RTLD_NODELETE and drops the
 * handles, so a later dlclose by the program cannot unmap them; it must therefore run before the
 * leak report.
 */
#include "core/ModulesStayMapped.h"

#include <dlfcn.h>
#include <initializer_list>

void KeepRealModulesMapped()
{
#if defined(__SANITIZE_ADDRESS__)
    for (const char* library : {"/usr/lib/softhsm/libsofthsm2.so",
                                "/usr/lib/x86_64-linux-gnu/libsoftokn3.so",
                                "/usr/lib/x86_64-linux-gnu/libfreeblpriv3.so",
                                "/usr/lib/x86_64-linux-gnu/libnssdbm3.so",
                                "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);   // a library that is missing is simply not kept
#endif
}
