// The mechanisms of a slot's token, ordered by mechanism type.
#pragma once

#include <map>
#include <p11-kit/pkcs11.h>

class CMechanismTable : public std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>
{
public:
    // The entries whose flags share at least one bit with flags.
    CMechanismTable MechanismsWithFlags(CK_FLAGS flags) const
    {
        CMechanismTable selected;
        for (const auto& entry : *this)
            if (entry.second.flags & flags)
                selected.insert(selected.end(), entry);
        return selected;
    }
};
