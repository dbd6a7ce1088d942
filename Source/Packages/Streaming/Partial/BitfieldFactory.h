// The process-wide factory of availability bit fields. Partial files take
// their bit fields from it, so the same bits can live in private memory or,
// with the shared factory installed, in named shared memory used by every
// process that opens the same file.
#pragma once

#include <cstdint>

#include "Tarnwell/Sys/Util/Bitfield.h"

namespace Tarnwell::Storage {

class IBitfieldFactory {
public:
    virtual ~IBitfieldFactory() = default;
    // The field to use for the file at path; takes over the initial field.
    virtual Util::Bitfield* Share(const char* path, uint64_t bitCount, Util::Bitfield* initial) = 0;
    // A new private field, all bits 0.
    virtual Util::Bitfield* Create(uint64_t bitCount) = 0;
    // Calls the field's freeStorage on its storage, then deletes the record.
    virtual void Release(Util::Bitfield* field) = 0;
};

class LocalBitfieldFactory : public IBitfieldFactory {
public:
    Util::Bitfield* Share(const char* path, uint64_t bitCount, Util::Bitfield* initial) override;
    Util::Bitfield* Create(uint64_t bitCount) override;
    void Release(Util::Bitfield* field) override;

    static LocalBitfieldFactory* Instance();
};

// Makes a private field of bitCount zero bits; null when the count does not
// fit a field.
Util::Bitfield* CreateLocalBitfield(uint64_t bitCount);
void ReleaseBitfield(Util::Bitfield* field);

IBitfieldFactory* GetBitfieldFactory();
// The previous factory is deleted unless it is the built-in local one.
void SetBitfieldFactory(IBitfieldFactory* factory);
void InstallSharedLocalityFactory();
// Deletes the installed factory (unless local) and leaves none.
void RemoveBitfieldFactory();

}  // namespace Tarnwell::Storage
