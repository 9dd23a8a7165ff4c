#pragma once

// Under AddressSanitizer, maps the real PKCS#11 modules the tests load (and the
// libraries they open themselves) so that they are never unmapped when the
// program unloads them. LeakSanitizer reports at exit: a module unmapped by then
// leaves frames without a library name, which no suppression can match; kept
// mapped, what it still holds is named after it and its suppression applies.
// Does nothing in other builds.
void KeepRealModulesMapped();
