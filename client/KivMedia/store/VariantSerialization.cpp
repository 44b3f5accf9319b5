/*
 * Forwards each call to the bus codec and hands back its bool, adding no framing or state of its
 * own. The stream's position is all that links one call to the next, so values must be read in the
 * order and widths in which they were written. Beyond forwarding, the code casts between signed
 * and unsigned where needed and supplies limits to the value readers.
 */
#include "kiv/store/VariantSerialization.h"

BusReadLimits serialisedValueLimits()
{
    BusReadLimits limits;
    limits.replaceLoneSurrogates = true;
    return limits;
}

bool writeByte(IVariantStream& s, uint8_t value) { return writeBusByte(s, value); }

bool writeBytes(IVariantStream& s, const void* buffer, std::size_t n) { return writeBusBytes(s, buffer, n); }

bool writeNetUInt16(IVariantStream& s, uint16_t value) { return writeBusUInt16(s, value); }

// The cast keeps the bit pattern: 4294967295 goes out as -1, bytes FF FF FF FF, and readNetUInt32
// casts it back.
bool writeNetUInt32(IVariantStream& s, uint32_t value) { return writeBusInt32(s, static_cast<int32_t>(value)); }

bool writeNetInt64(IVariantStream& s, int64_t value) { return writeBusInt64(s, value); }

bool writeNetUInt64(IVariantStream& s, uint64_t value) { return writeBusInt64(s, static_cast<int64_t>(value)); }

bool writeNetFloat(IVariantStream& s, float value) { return writeBusFloat(s, value); }

bool writeNetDouble(IVariantStream& s, double value) { return writeBusDouble(s, value); }

bool writeBstr(IVariantStream& s, BSTR text) { return writeBusBSTR(s, text); }

bool readByte(IVariantStream& s, uint8_t& value) { return readBusByte(s, value); }

bool readBytes(IVariantStream& s, void* buffer, std::size_t n) { return readBusBytes(s, buffer, n); }

bool readNetInt16(IVariantStream& s, int16_t& value)
{
    // Read into a local first, so value is untouched when the read fails; the bits 0xFFFE become
    // -2.
    uint16_t bits = 0;
    if (!readBusUInt16(s, bits)) return false;
    value = static_cast<int16_t>(bits);
    return true;
}

bool readNetUInt32(IVariantStream& s, uint32_t& value)
{
    int32_t bits = 0;
    if (!readBusInt32(s, bits)) return false;
    value = static_cast<uint32_t>(bits);
    return true;
}

bool readNetInt64(IVariantStream& s, int64_t& value) { return readBusInt64(s, value); }

bool readNetUInt64(IVariantStream& s, uint64_t& value) { return SocketReadInt64(s, value); }

bool readBstr(IVariantStream& s, BSTR& out)
{
    out = nullptr;
    BusReadLimits limits = serialisedValueLimits();
    return readBusBSTR(s, out, limits);
}

bool writeVariant(IVariantStream& s, const VARIANT& value) { return writeBusVariant(s, value); }

bool writeSafeArray(IVariantStream& s, SAFEARRAY* array, VARTYPE elementType) { return writeBusArray(s, array, elementType); }

bool readVariant(IVariantStream& s, VARIANT& value)
{
    BusReadLimits limits = serialisedValueLimits();
    return readBusVariant(s, value, limits);
}

// Hands on the caller's own limits; replaceLoneSurrogates is not set here, so start from
// serialisedValueLimits() to get it.
bool readVariant(IVariantStream& s, VARIANT& value, BusReadLimits& limits) { return readBusVariant(s, value, limits); }

bool readSafeArray(IVariantStream& s, SAFEARRAY*& out, VARTYPE elementType)
{
    // Overwritten without being freed, so the caller must first release any array it still holds.
    out = nullptr;
    BusReadLimits limits = serialisedValueLimits();
    return readBusArray(s, elementType, out, limits);
}
