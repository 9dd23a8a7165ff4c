// The mechanism choices of the pages that follow the current session's token.
#pragma once

#include "slots/MechanismTable.h"

#include <cstddef>

class wxComboBox;

// Appends one entry per mechanism, by name, carrying its type (CUlongClientData);
// the table is ordered by type. Returns the number of entries added.
size_t AppendMechanisms(wxComboBox* choice, const CMechanismTable& table);
