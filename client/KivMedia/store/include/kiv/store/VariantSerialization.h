#pragma once
// A VARIANT, with nested SAFEARRAYs, as bytes in network order on any
// IVariantStream (the search cache's file, a socket). These are the bus
// codec's own encoders and decoders under the names the media library uses,
// so a value kept in a file has exactly the bytes the bus would send.
//
// Readers work within the codec's limits: a per-value memory budget (256 MiB
// unless the caller gives other limits), at most 64 nested arrays, strings
// and arrays that grow only as their bytes arrive. A lone UTF-16 surrogate
// reads as U+FFFD. A failed read leaves its target VT_EMPTY or null and
// frees whatever it made.
//
// The 64-bit reader of two 32-bit words, SocketReadInt64, is the codec's
// own (kiv/vek/BusWire.h).

#include "kiv/vek/BusWire.h"
#include "kiv/vek/IVariantStream.h"

#include "kiv/platform/OleAuto.h"

#include <cstddef>
#include <cstdint>

/// The limits of one value read: the codec's defaults, lone surrogates as U+FFFD.
BusReadLimits serialisedValueLimits();

/// One byte.
bool writeByte(IVariantStream& s, uint8_t value);
/// n bytes as they are.
bool writeBytes(IVariantStream& s, const void* buffer, std::size_t n);
/// 2, 4 or 8 bytes, most significant first.
bool writeNetUInt16(IVariantStream& s, uint16_t value);
bool writeNetUInt32(IVariantStream& s, uint32_t value);
bool writeNetInt64(IVariantStream& s, int64_t value);
bool writeNetUInt64(IVariantStream& s, uint64_t value);
/// The IEEE bits of a float, most significant first.
bool writeNetFloat(IVariantStream& s, float value);
/// The IEEE bits of a double as two 32-bit words, high word first.
bool writeNetDouble(IVariantStream& s, double value);
/// The UTF-16 unit count and the units; null as count 0.
bool writeBstr(IVariantStream& s, BSTR text);

/// One byte.
bool readByte(IVariantStream& s, uint8_t& value);
/// Exactly n bytes, over as many reads as the stream needs.
bool readBytes(IVariantStream& s, void* buffer, std::size_t n);
/// 2, 4 or 8 bytes, most significant first, to host order.
bool readNetInt16(IVariantStream& s, int16_t& value);
bool readNetUInt32(IVariantStream& s, uint32_t& value);
bool readNetInt64(IVariantStream& s, int64_t& value);
bool readNetUInt64(IVariantStream& s, uint64_t& value);
/// A new BSTR (empty, never null, for count 0) that the caller frees; out is null on failure.
bool readBstr(IVariantStream& s, BSTR& out);

/// The type word without VT_BYREF, then the value; false for VT_BYREF (after
/// the type word) and for types the encoding does not carry.
bool writeVariant(IVariantStream& s, const VARIANT& value);
/// The array part after the type word, for elements of elementType.
bool writeSafeArray(IVariantStream& s, SAFEARRAY* array, VARTYPE elementType);
/// Clears value first; on failure value is VT_EMPTY.
bool readVariant(IVariantStream& s, VARIANT& value);
bool readVariant(IVariantStream& s, VARIANT& value, BusReadLimits& limits);
/// A new array of elementType that the caller owns; out is null on failure.
bool readSafeArray(IVariantStream& s, SAFEARRAY*& out, VARTYPE elementType);
