// A PKCS#11 module loaded for a test: dlopen with every symbol resolved at once,
// C_GetFunctionList called, unloaded when the object goes out of scope.
#pragma once

#include <p11-kit/pkcs11.h>

#include "fixtures/testmodule/ktm_control.h"

#include <string>

class LoadedModule
{
public:
    explicit LoadedModule(const std::string& path);
    virtual ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }
    // dlerror() of a failed load or lookup, empty otherwise.
    const std::string& Error() const { return m_error; }
    // What C_GetFunctionList answered (CKR_FUNCTION_NOT_SUPPORTED when missing).
    CK_RV FunctionListResult() const { return m_functionListRv; }
    CK_FUNCTION_LIST_PTR List() const { return m_list; }
    void* Symbol(const char* name) const;

private:
    void* m_handle = nullptr;
    std::string m_error;
    CK_RV m_functionListRv = CKR_FUNCTION_NOT_SUPPORTED;
    CK_FUNCTION_LIST_PTR m_list = nullptr;
};

// The project's test module with its control functions (see ktm_control.h),
// reset to plain forwarding when loaded and when released.
class TestModule : public LoadedModule
{
public:
    TestModule();
    ~TestModule() override;

    decltype(&ktm_reset) reset = nullptr;
    decltype(&ktm_fail) fail = nullptr;
    decltype(&ktm_fail_after) failAfter = nullptr;
    decltype(&ktm_delay) delay = nullptr;
    decltype(&ktm_delay_after) delayAfter = nullptr;
    decltype(&ktm_set_empty) setEmpty = nullptr;
    decltype(&ktm_refuse_function_list) refuseFunctionList = nullptr;
    decltype(&ktm_call_count) callCount = nullptr;
    decltype(&ktm_odd_text) oddText = nullptr;
    decltype(&ktm_set_manufacturer) setManufacturer = nullptr;
    decltype(&ktm_query_count) queryCount = nullptr;
    decltype(&ktm_filled_count) filledCount = nullptr;
    decltype(&ktm_unavailable_sizes) unavailableSizes = nullptr;
    decltype(&ktm_attribute_length) attributeLength = nullptr;
    decltype(&ktm_add_slot) addSlot = nullptr;
    decltype(&ktm_remove_slot) removeSlot = nullptr;
    decltype(&ktm_set_token_present) setTokenPresent = nullptr;
    decltype(&ktm_hide_target_slots) hideTargetSlots = nullptr;
    decltype(&ktm_push_event) pushEvent = nullptr;
    decltype(&ktm_wait_not_supported) waitNotSupported = nullptr;
    decltype(&ktm_waiting) waiting = nullptr;
    decltype(&ktm_wait_ignores_finalize) waitIgnoresFinalize = nullptr;
    decltype(&ktm_release_waits) releaseWaits = nullptr;
};

// Paths of the modules and fixture libraries the tests load.
std::string TestModulePath();
// A file built next to the test module (e.g. "libkeystead_elf32.so").
std::string FixturePath(const std::string& file);
// NSS's soft token (libsoftokn3.so), empty when not installed.
std::string NssSoftokenPath();
