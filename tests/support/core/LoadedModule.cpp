/*
 * Loads a shared library, asks it for its PKCS#11 function list, and for the project's test module
 * also binds the control functions by name. The base constructor finishes loading before the
 * derived one looks up symbols, and the base destructor unloads after the derived one has
 * finalized and reset the module. Function pointers taken from an object must therefore not be
 * used after it is destroyed.
 */
#include "core/LoadedModule.h"

#include <dlfcn.h>

#include <filesystem>

LoadedModule::LoadedModule(const std::string& path)
{
    // Clears any stale error text, so that what is read after a failure belongs to this dlopen.
    dlerror();
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr)
    {
        const char* error = dlerror();
        m_error = error != nullptr ? error : "dlopen failed";
        return;
    }
    auto get = reinterpret_cast<CK_C_GetFunctionList>(Symbol("C_GetFunctionList"));
    if (get != nullptr)
        m_functionListRv = get(&m_list);
    // The result starts as CKR_FUNCTION_NOT_SUPPORTED, so a missing export ends here too, as does
    // a call that failed after writing the pointer.
    if (m_functionListRv != CKR_OK)
        m_list = nullptr;
}

LoadedModule::~LoadedModule()
{
    if (m_handle != nullptr)
        dlclose(m_handle);
}

void* LoadedModule::Symbol(const char* name) const
{
    if (m_handle == nullptr)
        return nullptr;
    dlerror();
    void* symbol = dlsym(m_handle, name);
    if (symbol == nullptr)
    {
        const char* error = dlerror();
        // Lookups are const for callers yet still record their failure; a later successful lookup
        // does not clear the text.
        const_cast<LoadedModule*>(this)->m_error = error != nullptr ? error : name;
    }
    return symbol;
}

TestModule::TestModule() : LoadedModule(TestModulePath())
{
// A control function the library does not export leaves its member null.
#define KTM_BIND(member, name) member = reinterpret_cast<decltype(member)>(Symbol(#name));
    KTM_BIND(reset, ktm_reset)
    KTM_BIND(fail, ktm_fail)
    KTM_BIND(failAfter, ktm_fail_after)
    KTM_BIND(delay, ktm_delay)
    KTM_BIND(delayAfter, ktm_delay_after)
    KTM_BIND(setEmpty, ktm_set_empty)
    KTM_BIND(refuseFunctionList, ktm_refuse_function_list)
    KTM_BIND(callCount, ktm_call_count)
    KTM_BIND(oddText, ktm_odd_text)
    KTM_BIND(setManufacturer, ktm_set_manufacturer)
    KTM_BIND(queryCount, ktm_query_count)
    KTM_BIND(filledCount, ktm_filled_count)
    KTM_BIND(unavailableSizes, ktm_unavailable_sizes)
    KTM_BIND(attributeLength, ktm_attribute_length)
    KTM_BIND(addSlot, ktm_add_slot)
    KTM_BIND(removeSlot, ktm_remove_slot)
    KTM_BIND(setTokenPresent, ktm_set_token_present)
    KTM_BIND(hideTargetSlots, ktm_hide_target_slots)
    KTM_BIND(pushEvent, ktm_push_event)
    KTM_BIND(waitNotSupported, ktm_wait_not_supported)
    KTM_BIND(waiting, ktm_waiting)
    KTM_BIND(waitIgnoresFinalize, ktm_wait_ignores_finalize)
    KTM_BIND(releaseWaits, ktm_release_waits)
#undef KTM_BIND
    if (reset != nullptr)
        reset();
}

TestModule::~TestModule()
{
    // A test that stopped half-way must not leave the shared target initialized.
    if (List() != nullptr)
        List()->C_Finalize(nullptr);
    if (reset != nullptr)
        reset();
}

std::string TestModulePath()
{
#ifdef KEYSTEAD_TEST_MODULE
    return KEYSTEAD_TEST_MODULE;
#else
    return std::string(KEYSTEAD_BINARY_DIR) + "/tests/fixtures/libkeystead_testmodule.so";
#endif
}

std::string FixturePath(const std::string& file)
{
    // With the module at /b/fixtures/m.so, "x.so" gives /b/fixtures/x.so.
    return (std::filesystem::path(TestModulePath()).parent_path() / file).string();
}

std::string NssSoftokenPath()
{
    for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/libsoftokn3.so",
                                  "/usr/lib/x86_64-linux-gnu/nss/libsoftokn3.so",
                                  "/usr/lib64/libsoftokn3.so", "/usr/lib/libsoftokn3.so"})
        if (std::filesystem::exists(candidate))
            return candidate;
    return std::string();
}
