#pragma once
// The bytes of the bus on a TCP connection: big-endian primitives, BSTRs as
// UTF-16 code units with a 32-bit unit count, VARIANTs as a type word and
// value (SAFEARRAYs with their bounds and elements, last element first, a
// VT_UI1 block forward), and the messages built from them. Encoders return
// true when the stream took every byte; decoders read exactly their field
// and return true when it is complete.
//
// The codec works on any IVariantStream: a bus connection (CBusSocket) is
// one, the media library's cache file another, so both carry one encoding.
//
// A reader allocates only what the bytes that arrived, or a per-value
// budget, allow: BSTRs, VT_UI1 blocks and the elements of every array grow
// as their bytes arrive (an array is made once its last element came), an
// array's element memory is checked against the budget before its first
// element is read, and arrays nest at most 64 levels. So a short input
// never holds more than a few times its own size, whatever counts it
// claims, beside the room for 32 elements that each array being read takes
// at once (at most 64 of them, one per level). Breaking a limit fails the read like any malformed field.
//
// Type-word bits 0x1000 (VT_VECTOR) and 0x8000 (VT_RESERVED) are refused by
// reader and writer: nothing sends them and no VARIANT here can hold them.

#include "kiv/vek/IVariantStream.h"
#include "kiv/vek/VekTypes.h"

#include "kiv/platform/OleAuto.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// The limits one message's reader works within.
struct BusReadLimits {
    /// Default memory budget of one message: 256 MiB.
    static constexpr uint64_t kDefaultBudget = 256ull << 20;
    /// Deepest nesting of arrays.
    static constexpr int kMaxDepth = 64;

    uint64_t budget{kDefaultBudget}; ///< bytes the reader may still allocate
    int maxDepth{kMaxDepth};         ///< nesting limit
    int depth{0};                    ///< arrays open at the moment
    /// A lone surrogate unit read as U+FFFD instead of its own value (the
    /// bus keeps it, so that any text a peer sent comes back as it was).
    bool replaceLoneSurrogates{false};
};

/// Message types and keep-alive bytes.
constexpr uint16_t kBusRequest = 0;
constexpr uint16_t kBusPing = 1;
constexpr uint8_t kBusKeepAliveProbe = 0xCC;
constexpr uint8_t kBusKeepAliveAnswer = 0x33;
/// Longest BSTR a reader accepts, in UTF-16 units.
constexpr uint32_t kBusMaxBstrUnits = 0x55555555u;
/// Most dimensions of an array on the wire.
constexpr uint32_t kBusMaxDimensions = 10;

// --- primitives ------------------------------------------------------------
bool writeBusUInt16(IVariantStream& s, uint16_t value);
bool readBusUInt16(IVariantStream& s, uint16_t& value);
bool writeBusInt32(IVariantStream& s, int32_t value);
bool readBusInt32(IVariantStream& s, int32_t& value);
bool writeBusByte(IVariantStream& s, uint8_t value);
bool readBusByte(IVariantStream& s, uint8_t& value);
/// A block of bytes unchanged.
bool writeBusBytes(IVariantStream& s, const void* bytes, std::size_t length);
/// Reads exactly length bytes.
bool readBusBytes(IVariantStream& s, void* bytes, std::size_t length);
/// The IEEE bits of a VT_R4 value.
bool writeBusFloat(IVariantStream& s, float value);
/// The IEEE bits of a VT_R8 or VT_DATE value (read back with SocketReadInt64).
bool writeBusDouble(IVariantStream& s, double value);
bool writeBusInt64(IVariantStream& s, int64_t value);
bool readBusInt64(IVariantStream& s, int64_t& value);
/// A 64-bit value, high word first.
bool SocketReadInt64(IVariantStream& s, uint64_t& value);

// --- strings ---------------------------------------------------------------
/// A BSTR as its UTF-16 unit count and units; null as count 0.
bool writeBusBSTR(IVariantStream& s, BSTR text);
/// A new BSTR (never null on success) that the caller frees; out is set only on success.
bool readBusBSTR(IVariantStream& s, BSTR& out);
bool readBusBSTR(IVariantStream& s, BSTR& out, BusReadLimits& limits);
/// A narrow string as u16 length and bytes; null as length 0.
bool writeBusString(IVariantStream& s, const char* text);
/// Into a new zero-terminated buffer (delete[]).
bool readBusString(IVariantStream& s, char*& out);
/// A narrow string with its zero byte; null as the zero byte alone.
bool writeBusCString(IVariantStream& s, const char* text);
/// Byte by byte up to the zero byte into a new buffer (delete[]), at most
/// the budget of limits long.
bool SocketReadCString(IVariantStream& s, char*& out);
bool SocketReadCString(IVariantStream& s, char*& out, BusReadLimits& limits);

// --- VARIANTs --------------------------------------------------------------
/// Type word (without VT_BYREF), then the value; fails for VT_BYREF (after
/// the type word) and for types the format does not carry.
bool writeBusVariant(IVariantStream& s, const VARIANT& value);
/// Clears value first; on failure value is VT_EMPTY. One call is one
/// message's worth of budget.
bool readBusVariant(IVariantStream& s, VARIANT& value);
bool readBusVariant(IVariantStream& s, VARIANT& value, BusReadLimits& limits);
/// The value as a peer would read it after writeBusVariant (a deep copy
/// through the codec, in memory): to holds it, or VT_EMPTY and false where
/// the format does not carry from. One call is one message's worth of budget.
bool copyThroughBus(const VARIANT& from, VARIANT& to);
/// The array part after the type word.
bool writeBusArray(IVariantStream& s, SAFEARRAY* array, VARTYPE elementType);
/// Creates the array that the caller then owns; out is set only on success.
bool readBusArray(IVariantStream& s, VARTYPE elementType, SAFEARRAY*& out, BusReadLimits& limits);

// --- messages ----------------------------------------------------------------
/// Request: type 0, source satellite, service, parameters (not flushed).
bool writeBusRequest(IVariantStream& s, const std::wstring& source, const std::wstring& service, const VARIANT& parameters);
/// The request after its type word, within one budget.
bool readBusRequestBody(IVariantStream& s, std::wstring& source, std::wstring& service, VARIANT& parameters, BusReadLimits& limits);
/// Reply: the result, and only when it is >= 0 the return code and VARIANT.
bool writeBusReply(IVariantStream& s, HRESULT result, int32_t returnCode, const VARIANT& value);
/// Reads a reply; returnCode and value are read only when result >= 0.
bool readBusReply(IVariantStream& s, HRESULT& result, int32_t& returnCode, VARIANT& value);
/// Ping: type 1 and the satellite id the client believes the server has.
bool writeBusPing(IVariantStream& s, int32_t satelliteId);
/// Reply to a ping: 0 and VEK_ALIVE or VEK_DEAD.
bool writeBusPingReply(IVariantStream& s, int32_t status);
/// Reads a ping reply; status is VEK_ALIVE or VEK_DEAD.
bool readBusPingReply(IVariantStream& s, HRESULT& result, int32_t& status);
/// The error reply: the code alone.
bool writeBusErrorReply(IVariantStream& s, HRESULT code);
