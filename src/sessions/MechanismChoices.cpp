/*
 * Fills a choice from a mechanism table. Nothing is cleared first, so a refill needs an emptied
 * choice.
 */
#include "sessions/MechanismChoices.h"

#include "common/PageLayout.h"
#include "vocab/Names.h"

#include <wx/combobox.h>

size_t AppendMechanisms(wxComboBox* choice, const CMechanismTable& table)
{
    for (const auto& entry : table)
        choice->Append(MechanismName(entry.first), new CUlongClientData(entry.first));
    return table.size();
}
